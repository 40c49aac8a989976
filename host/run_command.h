// `teldrix-host run`: starts every module of a host configuration file,
// configures it, opens its Run stream and shows the live world and its
// events until it is interrupted (or for a number of change sets), then
// shuts the modules down.
#ifndef TELDRIX_HOST_RUN_COMMAND_H_
#define TELDRIX_HOST_RUN_COMMAND_H_

#include <atomic>
#include <cstdio>
#include <string>

namespace host {

struct RunOptions {
  std::string config;  // the host configuration file
  std::string exeDir;  // where modules without a path are looked for
  bool tls = true;
  // Stop after each module sent this many change sets; 0: run until
  // interrupted.
  int cycles = 0;
  // Redraw the screen on each change set (for a terminal) instead of
  // printing one report after the other.
  bool redraw = false;
};

// Runs the command; returns the process's exit status: 0 when every module
// ran and stopped cleanly, 1 otherwise. Progress goes to `out`, problems to
// standard error. `interrupted` is polled: once true, the modules are shut
// down.
int RunModules(const RunOptions& options, const std::atomic<bool>& interrupted, std::FILE* out);

}  // namespace host

#endif  // TELDRIX_HOST_RUN_COMMAND_H_

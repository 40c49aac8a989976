// `teldrix-host serve`: runs the modules of a host configuration file as
// `run` does and serves a live page of their world on a loopback address:
// the topology as a graph, the latest events, each module's health, and a
// selected entity's attributes and series.
#ifndef TELDRIX_HOST_SERVE_COMMAND_H_
#define TELDRIX_HOST_SERVE_COMMAND_H_

#include <atomic>
#include <cstdio>
#include <string>

namespace host {

struct ServeOptions {
  std::string config;  // the host configuration file
  std::string exeDir;  // where modules without a path are looked for
  bool tls = true;
  std::string listen = "127.0.0.1:8470";  // HOST:PORT, loopback only
};

// Runs the command until `interrupted`; returns the exit status (0 when
// every module ran and stopped cleanly). The page's address and progress go
// to `out`, problems to standard error.
int ServeModules(const ServeOptions& options, const std::atomic<bool>& interrupted, std::FILE* out);

}  // namespace host

#endif  // TELDRIX_HOST_SERVE_COMMAND_H_

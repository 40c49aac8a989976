// A child process with its standard output and standard error on pipes, for
// hosts that start module executables. process_posix.cc implements it with
// posix_spawn.
#ifndef TELDRIX_HOST_PROCESS_H_
#define TELDRIX_HOST_PROCESS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace host {

// How a child process ended.
struct ExitStatus {
  bool exited = false;  // ended by itself, with `code`
  int code = 0;
  int signal = 0;  // the signal that ended it, when it did not exit by itself

  bool Success() const { return exited && code == 0; }
  std::string String() const;  // "exit status 1", "killed by signal 9"
};

struct ProcessSpec {
  std::string path;               // the executable
  std::vector<std::string> args;  // after the program name
  // The environment: entries of this process, less the names in `unset`,
  // with `set` on top.
  std::map<std::string, std::string> set;
  std::vector<std::string> unset;
};

enum class Stream { kStdout, kStderr };

class Process {
 public:
  ~Process();  // kills the child if it still runs, and reaps it
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts the child with standard input from the null device.
  static base::Error Start(const ProcessSpec& launch, std::unique_ptr<Process>* out);

  int64_t pid() const;

  // Reads standard output up to and including the first line feed, waiting
  // at most `timeout`. Fails when the output ends or the time is up first;
  // `line` then holds what came.
  base::Error ReadStdoutLine(base::Duration timeout, std::string* line);

  // Hands everything that arrives on the pipes from now on (and what
  // ReadStdoutLine read past its line) to `sink`, from two threads of the
  // process object, until each pipe ends. Call at most once.
  void Drain(std::function<void(Stream, std::string_view)> sink);

  // Waits at most `timeout` for the child to end; nothing when it still runs.
  std::optional<ExitStatus> Wait(base::Duration timeout);

  // Ends the child at once (SIGKILL); harmless when it has ended.
  void Kill();

  struct Impl;

 private:
  explicit Process(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace host

#endif  // TELDRIX_HOST_PROCESS_H_

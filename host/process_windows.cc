// The Windows side of the child-process layer. Starting module executables
// from a Windows host is not built yet: Start fails with a clear error, and
// the rest is never reached.
#include <fmt/format.h>

#include "host/process.h"

namespace host {

std::string ExitStatus::String() const {
  if (exited) return fmt::format("exit status {}", code);
  return fmt::format("killed by signal {}", signal);
}

struct Process::Impl {};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::~Process() = default;

base::Error Process::Start(const ProcessSpec& launch, std::unique_ptr<Process>*) {
  return base::Errorf("starting {}: starting module processes is not supported on Windows yet", launch.path);
}

int64_t Process::pid() const { return -1; }

base::Error Process::ReadStdoutLine(base::Duration, std::string* line) {
  line->clear();
  return base::Error::New("not supported on Windows yet");
}

void Process::Drain(std::function<void(Stream, std::string_view)>) {}

std::optional<ExitStatus> Process::Wait(base::Duration) { return std::nullopt; }

void Process::Kill() {}

}  // namespace host

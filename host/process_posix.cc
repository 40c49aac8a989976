/*
 * Spawns a child with its standard output and standard error on pipes and follows it until it is
 * reaped. Start hands the read ends and the pid to Impl; ReadStdoutLine then takes the first line,
 * and Drain passes on the surplus bytes and starts one reader thread per pipe. Wait, Kill and the
 * destructor share the exit status under one mutex. ReadStdoutLine has to come before Drain, since
 * both read the same descriptor.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "host/process.h"

extern char** environ;

namespace host {

std::string ExitStatus::String() const {
  if (exited) return fmt::format("exit status {}", code);
  return fmt::format("killed by signal {}", signal);
}

struct Process::Impl {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
  std::string pending_out;  // read from stdout past the handshake line
  std::mutex mu;
  std::optional<ExitStatus> status;
  std::vector<std::thread> drainers;

  // Reaps the child when it has ended; `block` waits for it.
  std::optional<ExitStatus> reap(bool block) {
    std::lock_guard<std::mutex> lock(mu);
    // A child can be reaped only once, so later calls answer from the stored status.
    if (status) return status;
    int raw = 0;
    pid_t got;
    do {
      got = ::waitpid(pid, &raw, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    // With WNOHANG, waitpid returns 0 while the child still runs, and -1 on an error; both give no
    // status.
    if (got != pid) return std::nullopt;
    ExitStatus s;
    if (WIFEXITED(raw)) {
      s.exited = true;
      s.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
      s.signal = WTERMSIG(raw);
    }
    status = s;
    return status;
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Process::~Process() {
  // The order matters: the kill lets the blocking reap finish, and the drainers are joined before
  // the descriptors they read are closed.
  Kill();
  impl_->reap(true);
  for (std::thread& t : impl_->drainers) t.join();
  if (impl_->out_fd >= 0) ::close(impl_->out_fd);
  if (impl_->err_fd >= 0) ::close(impl_->err_fd);
}

namespace {

base::Error errnoError(std::string_view what, int err) { return base::Errorf("{}: {}", what, std::strerror(err)); }

// Ignores case, so "module.EXE" matches too; the cast keeps std::tolower from getting a negative
// value.
bool endsWithExe(std::string_view path) {
  if (path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

// Wine's loader for 64-bit programs: wine64 on the PATH, or where Debian's
// wine64 package keeps it; empty when there is none.
std::string findWine64() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  // Walks PATH entry by entry: "/a::/b" tries /a/wine64, skips the empty entry, then tries
  // /b/wine64. With PATH unset, the single pass finds nothing and the fixed location is tried.
  while (true) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (!dir.empty()) {
      std::string candidate = dir + "/wine64";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  if (::access("/usr/lib/wine/wine64", X_OK) == 0) return "/usr/lib/wine/wine64";
  return "";
}

}  // namespace

base::Error Process::Start(const ProcessSpec& launch, std::unique_ptr<Process>* out) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these descriptors out of the child; the copies that dup2 puts on 1 and 2 stay
  // open there.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return errnoError("making a pipe", errno);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Saved first, as the closes may change errno.
    int err = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return errnoError("making a pipe", err);
  }

  std::vector<std::string> env_entries;
  std::set<std::string> skip(launch.unset.begin(), launch.unset.end());
  // Names in `set` are skipped as well, so an inherited entry is replaced rather than listed
  // twice.
  for (const auto& [name, value] : launch.set) skip.insert(name);
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string name(entry.substr(0, entry.find('=')));
    if (!skip.count(name)) env_entries.emplace_back(entry);
  }
  for (const auto& [name, value] : launch.set) env_entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers are taken only once env_entries is complete, since growing it could move the
  // strings.
  for (std::string& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A Windows program (a path ending in ".exe") runs under Wine, which
  // passes its exit status through; Wine's prefix is the one the
  // environment names (WINEPREFIX).
  std::string program = launch.path;
  std::vector<std::string> arg_strings{launch.path};
  if (endsWithExe(launch.path)) {
    program = findWine64();
    if (program.empty()) {
      ::close(out_pipe[0]);
      ::close(out_pipe[1]);
      ::close(err_pipe[0]);
      ::close(err_pipe[1]);
      return base::Errorf("starting {}: a Windows program needs Wine (wine64), which is not installed", launch.path);
    }
    // Wine becomes the program name and the module its first argument: {wine64, path, args...}.
    arg_strings.insert(arg_strings.begin(), program);
  }
  arg_strings.insert(arg_strings.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (std::string& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = -1;
  // posix_spawn does not search PATH, and it returns the error number instead of setting errno,
  // hence `rc` in the message below. The write ends are closed in the parent right after, or its
  // reads would never see the end of the output.
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return errnoError(fmt::format("starting {}", launch.path), rc);
  }

  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  impl->out_fd = out_pipe[0];
  impl->err_fd = err_pipe[0];
  out->reset(new Process(std::move(impl)));
  return {};
}

int64_t Process::pid() const { return impl_->pid; }

base::Error Process::ReadStdoutLine(base::Duration timeout, std::string* line) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string& buf = impl_->pending_out;
  while (true) {
    if (size_t nl = buf.find('\n'); nl != std::string::npos) {
      *line = buf.substr(0, nl + 1);
      buf.erase(0, nl + 1);
      return {};
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left rounds down to 0 and counts as time up. The partial line also
    // stays in the buffer, so a further call can carry on with it.
    if (left.count() <= 0) {
      *line = buf;
      return base::Error::New("timed out waiting for the handshake line");
    }
    pollfd p{impl_->out_fd, POLLIN, 0};
    int n = ::poll(&p, 1, int(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char chunk[4096];
    ssize_t got = ::read(impl_->out_fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *line = buf;
      buf.clear();
      return base::Error::New("standard output ended before the handshake line");
    }
    buf.append(chunk, size_t(got));
  }
}

// Both threads may call `sink` at the same time, so whatever it refers to needs its own locking.
void Process::Drain(std::function<void(Stream, std::string_view)> sink) {
  auto copy = [sink](int fd, Stream stream, std::string pending) {
    if (!pending.empty()) sink(stream, pending);
    char chunk[4096];
    while (true) {
      ssize_t got = ::read(fd, chunk, sizeof(chunk));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      sink(stream, std::string_view(chunk, size_t(got)));
    }
  };
  impl_->drainers.emplace_back(copy, impl_->out_fd, Stream::kStdout, std::move(impl_->pending_out));
  impl_->drainers.emplace_back(copy, impl_->err_fd, Stream::kStderr, std::string());
}

std::optional<ExitStatus> Process::Wait(base::Duration timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Asked before the deadline check, so a zero timeout still looks once; the end of the child is
    // noticed with a delay of about 10 ms at worst.
    if (auto status = impl_->reap(false)) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Process::Kill() {
  // Held across the check and the signal: a reap in between would free the pid for reuse by
  // another process.
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (!impl_->status) ::kill(impl_->pid, SIGKILL);
}

}  // namespace host

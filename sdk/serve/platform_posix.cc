#include <arpa/inet.h>
#include <execinfo.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdk/serve/platform.h"

namespace serve {

int64_t ParentProcessID() { return int64_t(::getppid()); }

void LocalTime(std::time_t t, std::tm* local, long* zone_offset_seconds) {
  ::localtime_r(&t, local);
  *zone_offset_seconds = local->tm_gmtoff;
}

int DuplicateStandardError() { return ::dup(kStandardError); }
int DuplicateStandardOutput() { return ::dup(kStandardOutput); }

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

void WriteStackTrace(int fd) {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, fd);
}

bool LoopbackPortFree(int64_t port) {
  if (port == 0) return true;
  if (port < 0 || port > 65535) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // As the RPC framework's own listener does, so that a port held only by
  // connections in TIME_WAIT counts as free; a live listener still blocks it.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

namespace {

base::Error errnoError(std::string_view what, int err) { return base::Errorf("{}: {}", what, std::strerror(err)); }

// The interrupt handler may only do what is safe in a signal handler: it
// writes one byte to a pipe that WaitInterrupt reads.
int interrupt_pipe[2] = {-1, -1};

void onInterrupt(int) {
  int saved = errno;
  char one = 1;
  [[maybe_unused]] ssize_t n = ::write(interrupt_pipe[1], &one, 1);
  errno = saved;
}

}  // namespace

base::Error MakePipe(int* read_fd, int* write_fd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errnoError("pipe", errno);
  *read_fd = fds[0];
  *write_fd = fds[1];
  return {};
}

base::Error ReadSome(int fd, char* buf, size_t cap, size_t* n) {
  while (true) {
    ssize_t got = ::read(fd, buf, cap);
    if (got >= 0) {
      *n = size_t(got);
      return {};
    }
    if (errno != EINTR) return errnoError("read", errno);
  }
}

base::Error RedirectStandardStream(int fd, int target) {
  // Whatever the C library still buffers belongs to the old destination.
  std::FILE* stream = target == kStandardOutput ? stdout : stderr;
  std::fflush(stream);
  while (::dup2(fd, target) < 0) {
    if (errno != EINTR) return errnoError("dup2", errno);
  }
  // Unbuffered from now on, so that text written through the C library
  // travels at once, as text written to the descriptor does; a process that
  // ends with _exit would otherwise lose it.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return {};
}

void CloseDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

base::Error CatchInterrupts() {
  if (interrupt_pipe[0] < 0) {
    if (::pipe2(interrupt_pipe, O_CLOEXEC) != 0) return errnoError("pipe", errno);
  }
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0) return errnoError("sigaction", errno);
  return {};
}

void WaitInterrupt() {
  char byte;
  while (true) {
    ssize_t n = ::read(interrupt_pipe[0], &byte, 1);
    if (n == 1) return;
    if (n < 0 && errno == EINTR) continue;
    // The pipe cannot end while the process lives; should it fail anyway,
    // waiting forever is what a caller without interrupts would see.
    ::pause();
  }
}

void ExitNow(int status) { ::_exit(status); }

}  // namespace serve

#include <arpa/inet.h>
#include <execinfo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "sdk/serve/platform.h"

namespace serve {

int64_t ParentProcessID() { return int64_t(::getppid()); }

void LocalTime(std::time_t t, std::tm* local, long* zone_offset_seconds) {
  ::localtime_r(&t, local);
  *zone_offset_seconds = local->tm_gmtoff;
}

int DuplicateStandardError() { return ::dup(kStandardError); }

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

void ExitNow(int status) { ::_exit(status); }

}  // namespace serve

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "kafka/dial.h"

namespace kafka {

bool isOwnAddress(int fd, const sockaddr* remote, int len) {
  sockaddr_storage local{};
  socklen_t localLen = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) return false;
  if (local.ss_family != remote->sa_family) return false;
  if (remote->sa_family == AF_INET && len >= static_cast<int>(sizeof(sockaddr_in))) {
    const auto* l = reinterpret_cast<const sockaddr_in*>(&local);
    const auto* r = reinterpret_cast<const sockaddr_in*>(remote);
    return l->sin_port == r->sin_port && l->sin_addr.s_addr == r->sin_addr.s_addr;
  }
  if (remote->sa_family == AF_INET6 && len >= static_cast<int>(sizeof(sockaddr_in6))) {
    const auto* l = reinterpret_cast<const sockaddr_in6*>(&local);
    const auto* r = reinterpret_cast<const sockaddr_in6*>(remote);
    return l->sin6_port == r->sin6_port && memcmp(&l->sin6_addr, &r->sin6_addr, sizeof l->sin6_addr) == 0;
  }
  return false;
}

int connectNotToItself(int fd, const sockaddr* addr, int len) {
  if (::connect(fd, addr, static_cast<socklen_t>(len)) != 0 && errno != EINPROGRESS) return errno;
  // The local port is chosen by connect, before the handshake: a connection
  // that is about to reach itself can be told already.
  if (!isOwnAddress(fd, addr, len)) return 0;
  // Reset rather than close, so that no TIME_WAIT keeps the port from the
  // broker that is to listen on it again.
  linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  // What the dial would have met without the accident: nobody listens there.
  return ECONNREFUSED;
}

}  // namespace kafka

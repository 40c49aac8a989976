// The Windows side of dialling a broker, with Winsock. librdkafka hands the
// callback its SOCKET as an int and takes a Winsock error code back.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "kafka/dial.h"

namespace kafka {

bool isOwnAddress(int fd, const sockaddr* remote, int len) {
  sockaddr_storage local{};
  int localLen = sizeof local;
  if (::getsockname(SOCKET(fd), reinterpret_cast<sockaddr*>(&local), &localLen) != 0) return false;
  if (local.ss_family != remote->sa_family) return false;
  if (remote->sa_family == AF_INET && len >= int(sizeof(sockaddr_in))) {
    const auto* l = reinterpret_cast<const sockaddr_in*>(&local);
    const auto* r = reinterpret_cast<const sockaddr_in*>(remote);
    return l->sin_port == r->sin_port && l->sin_addr.s_addr == r->sin_addr.s_addr;
  }
  if (remote->sa_family == AF_INET6 && len >= int(sizeof(sockaddr_in6))) {
    const auto* l = reinterpret_cast<const sockaddr_in6*>(&local);
    const auto* r = reinterpret_cast<const sockaddr_in6*>(remote);
    return l->sin6_port == r->sin6_port && std::memcmp(&l->sin6_addr, &r->sin6_addr, sizeof l->sin6_addr) == 0;
  }
  return false;
}

int connectNotToItself(int fd, const sockaddr* addr, int len) {
  // A non-blocking connect under way answers WSAEWOULDBLOCK.
  if (::connect(SOCKET(fd), addr, len) != 0) {
    int err = ::WSAGetLastError();
    if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) return err;
  }
  if (!isOwnAddress(fd, addr, len)) return 0;
  // Reset rather than close, so that the port is not held.
  linger abort{1, 0};
  ::setsockopt(SOCKET(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
  return WSAECONNREFUSED;
}

}  // namespace kafka

// Multiplexing on Windows is not built yet: the RPC framework takes a ready
// connection only as a POSIX descriptor, so the streams cannot be handed to
// it here. A host that asks for multiplexing still gets its handshake line
// (the listener is real); the accept loop then ends at once, saying why, and
// serving ends as after any failed accept.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "sdk/serve/mux_bridge.h"
#include "sdk/serve/mux_server.h"

namespace serve {

const base::Error ErrMuxNoConnection = base::Error::New("timed out waiting for connection to be established");

MuxServer::MuxServer(int listen_fd, grpc::Server* server, std::shared_ptr<const MuxTLS> tls, const MuxConfig& config)
    : listen_fd_(listen_fd), server_(server), tls_(std::move(tls)), config_(config) {}

MuxServer::~MuxServer() { CloseSocket(listen_fd_); }

void MuxServer::StopAccepting() {}

void MuxServer::Drain(base::Duration) {}

void MuxServer::Stop() {}

base::Error MuxServer::Serve(base::Duration) {
  return base::Error::New("stream multiplexing is not supported on Windows yet");
}

base::Error ListenLoopback(int port, int* fd, int* bound_port) {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return base::Error::New("WSAStartup failed");
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return base::Errorf("socket: winsock error #{}", ::WSAGetLastError());
  // Exclusive use, so that no other listener shares the port.
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = ::htons(u_short(port));
  addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(s, 16) != 0) {
    int err = ::WSAGetLastError();
    ::closesocket(s);
    return base::Errorf("listen: winsock error #{}", err);
  }
  int len = sizeof(addr);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  // Socket handles fit in an int on Windows, as the system guarantees for
  // sharing them with 32-bit processes.
  *fd = int(s);
  *bound_port = ::ntohs(addr.sin_port);
  return {};
}

void CloseSocket(int fd) {
  if (fd >= 0) ::closesocket(SOCKET(fd));
}

}  // namespace serve

// Multiplexing on Windows. The RPC framework takes a ready connection only
// as a POSIX descriptor, so a stream cannot be handed to it here. Instead
// the server also listens on a loopback port of its own (AddRelayPort),
// with the same credentials as a direct listener, and every stream the host
// opens is relayed byte for byte, still encrypted when TLS is on, to a
// connection to that port. The streams are thus served exactly as direct
// connections are, mutual TLS included; the relay port asks for no more
// and no less than the listener a host without multiplexing would dial.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <grpcpp/server_builder.h>

#include "sdk/serve/mux_bridge.h"
#include "sdk/serve/mux_server.h"

namespace serve {

const base::Error ErrMuxNoConnection = base::Error::New("timed out waiting for connection to be established");

namespace {

bool startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

base::Error winsockError(std::string_view what) {
  return base::Errorf("{}: winsock error #{}", what, ::WSAGetLastError());
}

class socketConn final : public MuxConn {
 public:
  explicit socketConn(SOCKET s) : s_(s) {}
  ~socketConn() override { ::closesocket(s_); }

  base::Error Read(char* buf, size_t cap, size_t* n) override {
    int got = ::recv(s_, buf, int(std::min<size_t>(cap, 1 << 30)), 0);
    if (got == SOCKET_ERROR) return winsockError("read");
    *n = size_t(got);
    return {};
  }

  base::Error Write(std::string_view bytes, base::Duration timeout) override {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!bytes.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ErrMuxTimeout;
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(s_, &writable);
      timeval wait{long(left.count() / 1000000), long(left.count() % 1000000)};
      int ready = ::select(0, nullptr, &writable, nullptr, &wait);
      if (ready == SOCKET_ERROR) return winsockError("write");
      if (ready == 0) continue;
      int n = ::send(s_, bytes.data(), int(std::min<size_t>(bytes.size(), 1 << 20)), 0);
      if (n == SOCKET_ERROR) return winsockError("write");
      bytes.remove_prefix(size_t(n));
    }
    return {};
  }

  void Close() override {
    if (!closed_.exchange(true)) ::shutdown(s_, SD_BOTH);
  }

 private:
  SOCKET s_;
  std::atomic<bool> closed_{false};
};

bool sendAll(SOCKET s, std::string_view bytes) {
  while (!bytes.empty()) {
    int n = ::send(s, bytes.data(), int(std::min<size_t>(bytes.size(), 1 << 20)), 0);
    if (n == SOCKET_ERROR || n == 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

}  // namespace

// Carries one stream to and from its connection to the relay port, on two
// threads; the end of either direction is passed on.
class MuxServer::relay {
 public:
  relay(std::shared_ptr<MuxStream> stream, SOCKET s) : stream_(std::move(stream)), s_(s) {
    inbound_ = std::thread([this] { inbound(); });
    outbound_ = std::thread([this] { outbound(); });
  }
  ~relay() {
    Stop();
    inbound_.join();
    outbound_.join();
    ::closesocket(s_);
  }
  void Stop() {
    if (ended_.load() < 2) fail();
  }
  bool Done() const { return ended_.load() == 2; }
  bool WaitSent(base::Duration timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!sent_.load()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  void fail() {
    stream_->Reset();
    ::shutdown(s_, SD_BOTH);
  }
  // The host's bytes, to the server.
  void inbound() {
    std::string buf(64 * 1024, '\0');
    while (true) {
      size_t n = 0;
      if (stream_->Read(buf.data(), buf.size(), &n)) {
        fail();
        break;
      }
      if (n == 0) {
        ::shutdown(s_, SD_SEND);
        break;
      }
      if (!sendAll(s_, std::string_view(buf.data(), n))) {
        fail();
        break;
      }
    }
    ended_.fetch_add(1);
  }
  // The server's bytes, to the host.
  void outbound() {
    std::string buf(64 * 1024, '\0');
    while (true) {
      int n = ::recv(s_, buf.data(), int(buf.size()), 0);
      if (n == 0) {
        // A close that cannot be written fails the session, which ends the
        // other direction as well.
        static_cast<void>(stream_->Close());
        break;
      }
      if (n == SOCKET_ERROR || stream_->Write(std::string_view(buf.data(), size_t(n)))) {
        fail();
        break;
      }
    }
    sent_ = true;
    ended_.fetch_add(1);
  }

  std::shared_ptr<MuxStream> stream_;
  SOCKET s_;
  std::atomic<int> ended_{0};
  std::atomic<bool> sent_{false};
  std::thread inbound_;
  std::thread outbound_;
};

void MuxServer::AddRelayPort(grpc::ServerBuilder& builder, std::shared_ptr<grpc::ServerCredentials> credentials,
                             int* port) {
  builder.AddListeningPort("127.0.0.1:0", std::move(credentials), port);
}

MuxServer::MuxServer(int listen_fd, grpc::Server* server, std::shared_ptr<const MuxTLS> tls, const MuxConfig& config)
    : listen_fd_(listen_fd), server_(server), tls_(std::move(tls)), config_(config) {}

MuxServer::~MuxServer() {
  Stop();
  std::vector<std::unique_ptr<relay>> relays;
  std::unique_ptr<MuxSession> session;
  {
    std::lock_guard<std::mutex> lock(mu_);
    relays.swap(relays_);
    session.swap(session_);
  }
  relays.clear();
  session.reset();
  CloseSocket(listen_fd_);
}

void MuxServer::StopAccepting() {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_) return;
  stopped_ = true;
  // Best effort: a session that cannot write has failed, and the host sees
  // that instead.
  if (session_) static_cast<void>(session_->GoAway());
}

void MuxServer::Drain(base::Duration timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<relay*> relays;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!stopped_) return;
    for (const auto& r : relays_) relays.push_back(r.get());
  }
  for (relay* r : relays) {
    if (!r->WaitSent(std::chrono::duration_cast<base::Duration>(deadline - std::chrono::steady_clock::now()))) return;
  }
}

void MuxServer::Stop() {
  StopAccepting();
  std::lock_guard<std::mutex> lock(mu_);
  if (session_) session_->Close();
}

base::Error MuxServer::Serve(base::Duration connect_timeout) {
  if (relay_port_ <= 0) return base::Error::New("multiplexing: the server has no relay port");
  // Waits for the host's one connection in short steps, so that Stop is
  // seen while waiting.
  SOCKET conn = INVALID_SOCKET;
  auto deadline = std::chrono::steady_clock::now() + connect_timeout;
  while (conn == INVALID_SOCKET) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_) return {};
    }
    if (std::chrono::steady_clock::now() >= deadline) return ErrMuxNoConnection;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(SOCKET(listen_fd_), &readable);
    timeval step{0, 100000};
    int ready = ::select(0, &readable, nullptr, nullptr, &step);
    if (ready == SOCKET_ERROR) return winsockError("accept");
    if (ready == 0) continue;
    conn = ::accept(SOCKET(listen_fd_), nullptr, nullptr);
    if (conn == INVALID_SOCKET && ::WSAGetLastError() != WSAECONNRESET) return winsockError("accept");
  }
  BOOL one = TRUE;
  ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));

  MuxSession* session;
  {
    std::unique_ptr<MuxSession> made;
    if (base::Error err = MuxSession::Server(std::make_unique<socketConn>(conn), config_, &made)) {
      return base::Wrap("setting up the multiplexed session: ", err);
    }
    std::lock_guard<std::mutex> lock(mu_);
    session_ = std::move(made);
    session = session_.get();
    if (stopped_) session->Close();
  }

  while (true) {
    std::shared_ptr<MuxStream> stream;
    if (base::Error err = session->Accept(&stream)) {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_) return {};
      base::Error why = session->Err();
      return why ? why : err;
    }
    int fd = -1;
    if (DialTCP(fmt::format("127.0.0.1:{}", relay_port_), &fd)) {
      stream->Reset();  // the host sees the stream refused
      continue;
    }
    SOCKET s = SOCKET(fd);
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
    std::lock_guard<std::mutex> lock(mu_);
    // Once stopped, the server may be shutting down and must not be handed
    // further connections.
    if (stopped_) {
      ::closesocket(s);
      stream->Reset();
      return {};
    }
    relays_.erase(std::remove_if(relays_.begin(), relays_.end(), [](const auto& r) { return r->Done(); }),
                  relays_.end());
    relays_.push_back(std::make_unique<relay>(stream, s));
  }
}

base::Error ListenLoopback(int port, int* fd, int* bound_port) {
  if (!startWinsock()) return base::Error::New("WSAStartup failed");
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return winsockError("socket");
  // Exclusive use, so that no other listener shares the port.
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = ::htons(u_short(port));
  addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(s, 16) != 0) {
    base::Error err = winsockError("listen");
    ::closesocket(s);
    return err;
  }
  int len = sizeof(addr);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  // Socket handles fit in an int on Windows, as the system guarantees for
  // sharing them with 32-bit processes.
  *fd = int(s);
  *bound_port = ::ntohs(addr.sin_port);
  return {};
}

base::Error DialTCP(const std::string& address, int* fd) {
  if (!startWinsock()) return base::Error::New("WSAStartup failed");
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return base::Errorf("address {} has no port", address);
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return base::Errorf("resolving {}: winsock error #{}", address, rc);
  }
  base::Error err = base::Errorf("dialing {}: no address", address);
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    if (::connect(s, a->ai_addr, int(a->ai_addrlen)) == 0) {
      *fd = int(s);
      err = base::Error();
      break;
    }
    err = winsockError("dialing " + address);
    ::closesocket(s);
  }
  ::freeaddrinfo(found);
  return err;
}

void CloseSocket(int fd) {
  if (fd >= 0) ::closesocket(SOCKET(fd));
}

}  // namespace serve

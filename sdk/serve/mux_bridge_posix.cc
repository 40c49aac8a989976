/*
 * Moves bytes between a multiplexed stream and a local socket pair with blocking threads, and
 * holds the socket helpers for the connection underneath. Start gives one end of the pair to the
 * caller and runs one thread per direction on the other; with TLS both directions append their
 * records to records_ under tls_mu_, and a third thread writes them to the stream. A thread that
 * meets an error calls fail, which resets the stream and shuts the socket down so that the others
 * leave too. Each thread calls finish last, which is what Done counts.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "sdk/serve/mux_bridge.h"

namespace serve {

namespace {

base::Error errnoError(std::string_view what, int err) { return base::Errorf("{}: {}", what, std::strerror(err)); }

// Writes all of `bytes` to a blocking socket; false when the socket failed.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE,
    // which would by default end the process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

class socketConn final : public MuxConn {
 public:
  explicit socketConn(int fd) : fd_(fd) {}
  ~socketConn() override { ::close(fd_); }

  base::Error Read(char* buf, size_t cap, size_t* n) override {
    while (true) {
      ssize_t got = ::recv(fd_, buf, cap, 0);
      // Zero is the peer's end of data and is returned as success with *n = 0.
      if (got >= 0) {
        *n = size_t(got);
        return {};
      }
      if (errno == EINTR) continue;
      return errnoError("read", errno);
    }
  }

  base::Error Write(std::string_view bytes, base::Duration timeout) override {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!bytes.empty()) {
      // Does not block, whatever mode the socket is in; the waiting is left to poll, which can
      // time out.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        bytes.remove_prefix(size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errnoError("write", errno);
      // The deadline covers the whole call, not each chunk, so ErrMuxTimeout can come after part
      // of the bytes has been sent.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ErrMuxTimeout;
      pollfd p{fd_, POLLOUT, 0};
      // poll takes an int of milliseconds, so a longer wait is cut to 2^30 ms, about 12 days, and
      // the loop goes round again.
      if (::poll(&p, 1, int(std::min<int64_t>(left.count(), 1 << 30))) < 0 && errno != EINTR) {
        return errnoError("poll", errno);
      }
    }
    return {};
  }

  // Only shuts the socket down, which wakes a thread blocked on it. The descriptor is closed by
  // the destructor, so its number cannot pass to another socket while this object is still in use.
  void Close() override {
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  int fd_;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::unique_ptr<MuxConn> NewSocketConn(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));  // harmless on other sockets
  return std::make_unique<socketConn>(fd);
}

// --- StreamBridge ---

base::Error StreamBridge::Start(std::shared_ptr<MuxStream> stream, std::shared_ptr<const MuxTLS> tls, int* app_fd,
                                std::unique_ptr<StreamBridge>* out) {
  int pair[2];
  // The framework's end is non-blocking, as its event loop expects of every
  // socket; it does not make a socket it is handed so by itself.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return errnoError("socketpair", errno);
  ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  // From here the bridge owns pair[1] and its destructor closes it, so the error path below closes
  // only pair[0].
  std::unique_ptr<StreamBridge> bridge(new StreamBridge(std::move(stream), pair[1]));
  if (tls != nullptr) {
    if (base::Error err = tls->NewSession(&bridge->tls_)) {
      ::close(pair[0]);
      bridge->stream_->Reset();
      return err;
    }
    StreamBridge* raw = bridge.get();
    // Three threads will call finish, so Done must wait for three.
    bridge->threads_ = 3;
    bridge->inbound_ = std::thread([raw] { raw->tlsInbound(); });
    bridge->outbound_ = std::thread([raw] { raw->tlsOutbound(); });
    bridge->writer_ = std::thread([raw] { raw->tlsWriter(); });
  } else {
    StreamBridge* raw = bridge.get();
    bridge->inbound_ = std::thread([raw] { raw->plainInbound(); });
    bridge->outbound_ = std::thread([raw] { raw->plainOutbound(); });
  }
  *app_fd = pair[0];
  *out = std::move(bridge);
  return {};
}

// Stop comes first, as the joins could otherwise wait for the peer; the descriptor is closed last,
// since the threads use it until they end.
StreamBridge::~StreamBridge() {
  Stop();
  if (inbound_.joinable()) inbound_.join();
  if (outbound_.joinable()) outbound_.join();
  if (writer_.joinable()) writer_.join();
  ::close(fd_);
}

void StreamBridge::Stop() {
  // Once both directions have ended, a stream that was closed in order must not be reset.
  if (!Done()) fail();
}

void StreamBridge::fail() {
  {
    // failed_ is atomic, yet it is set under tls_mu_: otherwise a thread could find it false, and
    // miss the notification just before it starts to wait.
    std::lock_guard<std::mutex> lock(tls_mu_);
    failed_ = true;
    records_cv_.notify_all();
  }
  stream_->Reset();
  ::shutdown(fd_, SHUT_RDWR);
  // tlsOutbound may still be waiting for the handshake; this lets it wake, see failed_ and leave.
  setReady();
}

void StreamBridge::finish() { ended_.fetch_add(1); }

void StreamBridge::finishSending() {
  std::lock_guard<std::mutex> lock(sent_mu_);
  sent_ = true;
  sent_cv_.notify_all();
}

bool StreamBridge::WaitSent(base::Duration timeout) {
  std::unique_lock<std::mutex> lock(sent_mu_);
  return sent_cv_.wait_for(lock, timeout, [this] { return sent_; });
}

void StreamBridge::setReady() {
  std::lock_guard<std::mutex> lock(ready_mu_);
  ready_ = true;
  ready_cv_.notify_all();
}

void StreamBridge::plainInbound() {
  std::string buf(64 * 1024, '\0');
  while (true) {
    size_t n = 0;
    if (stream_->Read(buf.data(), buf.size(), &n)) {
      fail();
      break;
    }
    // Only the write side is shut, so the framework reads an end but can still send the rest of
    // its answer.
    if (n == 0) {
      ::shutdown(fd_, SHUT_WR);
      break;
    }
    if (!sendAll(fd_, std::string_view(buf.data(), n))) {
      fail();
      break;
    }
  }
  finish();
}

void StreamBridge::plainOutbound() {
  std::string buf(64 * 1024, '\0');
  while (true) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // A shutdown by fail also makes recv return 0. failed_ tells that from a real end, and only a
    // real end closes the stream in order.
    if (n == 0 && !failed_) {
      // A close that cannot be written fails the session, which ends the
      // other direction as well.
      static_cast<void>(stream_->Close());
      break;
    }
    // n is tested first, so Write is never given a negative length.
    if (n <= 0 || stream_->Write(std::string_view(buf.data(), size_t(n)))) {
      fail();
      break;
    }
  }
  finishSending();
  finish();
}

void StreamBridge::tlsInbound() {
  base::Error err;
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(tls_mu_);
    err = tls_->Handshake(&records_, &done);
    records_cv_.notify_all();
  }
  if (err) {
    fail();
    // This early way out must count as well, or Done would never become true.
    finish();
    return;
  }
  if (done) setReady();
  std::string buf(64 * 1024, '\0');
  std::string plain;
  while (true) {
    size_t n = 0;
    if (stream_->Read(buf.data(), buf.size(), &n)) {
      fail();
      break;
    }
    if (n == 0) {
      // The peer ended the stream without a closing alert; what came is
      // still passed on.
      ::shutdown(fd_, SHUT_WR);
      break;
    }
    plain.clear();
    bool closed = false;
    {
      std::lock_guard<std::mutex> lock(tls_mu_);
      err = tls_->Feed(std::string_view(buf.data(), n), &plain, &records_, &closed);
      done = tls_->HandshakeDone();
      records_cv_.notify_all();
    }
    if (err) {
      fail();
      break;
    }
    if (done) setReady();
    // Plaintext from the same read as the closing alert is passed on before `closed` is looked at.
    if (!plain.empty() && !sendAll(fd_, plain)) {
      fail();
      break;
    }
    if (closed) {
      ::shutdown(fd_, SHUT_WR);
      break;
    }
  }
  finish();
}

void StreamBridge::tlsOutbound() {
  {
    // The socket is not read until the handshake is done, as its bytes cannot be encrypted before
    // that.
    std::unique_lock<std::mutex> lock(ready_mu_);
    ready_cv_.wait(lock, [this] { return ready_; });
  }
  // Reading stops while the writer is behind, so the peer's window holds
  // this direction back.
  constexpr size_t kMaxPending = 256 * 1024;
  std::string buf(64 * 1024, '\0');
  while (!failed_) {
    {
      // The size is checked before a read of up to 64 KiB, so records_ can still grow past the
      // limit by what that read adds.
      std::unique_lock<std::mutex> lock(tls_mu_);
      records_cv_.wait(lock, [&] { return records_.size() < kMaxPending || failed_; });
    }
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 && !failed_) {
      // What Shutdown appends follows the last data record, and closing_ is set under the same
      // lock, so the writer sees both together.
      std::lock_guard<std::mutex> lock(tls_mu_);
      tls_->Shutdown(&records_);
      closing_ = true;
      records_cv_.notify_all();
      break;
    }
    base::Error err;
    if (n > 0) {
      std::lock_guard<std::mutex> lock(tls_mu_);
      err = tls_->Encrypt(std::string_view(buf.data(), size_t(n)), &records_);
      records_cv_.notify_all();
    }
    // A zero n with failed_ set passes through here, and the loop condition ends the thread.
    if (n < 0 || err) {
      fail();
      break;
    }
  }
  finish();
}

void StreamBridge::tlsWriter() {
  std::string out;
  while (true) {
    bool close = false;
    {
      std::unique_lock<std::mutex> lock(tls_mu_);
      records_cv_.wait(lock, [this] { return !records_.empty() || closing_ || failed_; });
      if (failed_) break;
      // Takes the whole batch, so that the write below runs without the lock and the other threads
      // can use tls_ while it waits.
      out.swap(records_);
      records_.clear();
      // With a batch in hand it is not yet time to close: the batch is written first, and a later
      // round that finds records_ empty closes the stream.
      close = closing_ && out.empty();
      records_cv_.notify_all();
    }
    if (close) {
      // As above: a failure fails the session.
      static_cast<void>(stream_->Close());
      break;
    }
    if (stream_->Write(out)) {
      fail();
      break;
    }
    out.clear();
  }
  finishSending();
  finish();
}

// --- sockets ---

base::Error ListenLoopback(int port, int* fd, int* bound_port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return errnoError("socket", errno);
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(s, 16) != 0) {
    // close may change errno, so it is saved first.
    int err = errno;
    ::close(s);
    return errnoError("listen", err);
  }
  // For port 0 the system chooses the port, so the bound one is read back from the socket.
  socklen_t len = sizeof(addr);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  *fd = s;
  *bound_port = ntohs(addr.sin_port);
  return {};
}

base::Error AcceptOne(int listen_fd, base::Duration timeout, int stop_fd, int* fd) {
  *fd = -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ErrMuxTimeout;
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int r = ::poll(p, stop_fd >= 0 ? 2 : 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errnoError("poll", errno);
    // Looked at before the listener, so a stop wins when both are ready.
    if (stop_fd >= 0 && p[1].revents != 0) return {};
    if (p[0].revents == 0) continue;
    int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      *fd = c;
      return {};
    }
    // The connection can be gone between poll and accept4; the wait goes on under the same
    // deadline.
    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
    return errnoError("accept", errno);
  }
}

base::Error DialTCP(const std::string& address, int* fd) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return base::Errorf("address {} has no port", address);
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return base::Errorf("resolving {}: {}", address, ::gai_strerror(rc));
  }
  // Stands if no connect is even tried; otherwise the last failure replaces it, or success clears
  // it.
  base::Error err = base::Errorf("dialing {}: no address", address);
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) continue;
    if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) {
      *fd = s;
      err = base::Error();
      break;
    }
    err = errnoError("dialing " + address, errno);
    ::close(s);
  }
  ::freeaddrinfo(found);
  return err;
}

void CloseSocket(int fd) {
  // Ignores the -1 that AcceptOne leaves when it was stopped.
  if (fd >= 0) ::close(fd);
}

}  // namespace serve

// Sockets under and beside multiplexed streams (POSIX): the connection a
// session runs over, and the local socket pair through which an RPC
// framework that only takes sockets serves or dials one stream.
//
//   int app_fd;
//   std::unique_ptr<StreamBridge> bridge;
//   StreamBridge::Start(stream, tls, &app_fd, &bridge);
//   grpc::AddInsecureChannelFromFd(server, app_fd);  // the framework owns app_fd
#ifndef TELDRIX_SDK_SERVE_MUX_BRIDGE_H_
#define TELDRIX_SDK_SERVE_MUX_BRIDGE_H_

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <memory>
#include <thread>

#include "base/error.h"
#include "sdk/serve/mux_session.h"
#include "sdk/serve/mux_tls.h"

namespace serve {

// A MuxConn over a connected stream socket, which it owns and closes.
std::unique_ptr<MuxConn> NewSocketConn(int fd);

// Carries one stream's bytes to and from a local socket: what the stream
// delivers is written to the socket, what the socket delivers is written to
// the stream, and the end of either direction is passed on (a half-close of
// the stream, a write shutdown of the socket). With TLS, the stream carries
// the encrypted side and the socket the plaintext one.
class StreamBridge {
 public:
  // Makes a socket pair and starts carrying between `stream` and one end;
  // *app_fd is the other end, for the caller to own. `tls` may be null.
  static base::Error Start(std::shared_ptr<MuxStream> stream, std::shared_ptr<const MuxTLS> tls, int* app_fd,
                           std::unique_ptr<StreamBridge>* out);

  // Stops at once (see Stop) and waits for the bridge's threads.
  ~StreamBridge();
  StreamBridge(const StreamBridge&) = delete;
  StreamBridge& operator=(const StreamBridge&) = delete;

  // Ends both directions: the stream is reset and the socket shut down.
  void Stop();

  // True once both directions have ended (and, with TLS, the writer).
  bool Done() const { return ended_.load() == threads_; }

  // Waits, at most `timeout`, until the direction towards the stream has
  // ended: all that the socket delivered up to its end was written to the
  // stream and the stream closed, or the bridge failed. False on timeout.
  bool WaitSent(base::Duration timeout);

 private:
  StreamBridge(std::shared_ptr<MuxStream> stream, int fd) : stream_(std::move(stream)), fd_(fd) {}
  void plainInbound();
  void plainOutbound();
  void tlsInbound();
  void tlsOutbound();
  void tlsWriter();
  void fail();
  void finish();
  void finishSending();
  void setReady();

  std::shared_ptr<MuxStream> stream_;
  int fd_;
  // With TLS, both directions make records for the stream, and they must
  // reach it in the order the engine made them; a third thread writes them,
  // so that neither direction ever waits for the peer's window while the
  // other needs the engine.
  std::unique_ptr<MuxTLSSession> tls_;
  std::mutex tls_mu_;  // guards tls_, records_ and closing_
  std::condition_variable records_cv_;
  std::string records_;   // made, not yet written to the stream
  bool closing_ = false;  // the socket ended: write the rest, then close the stream
  std::mutex ready_mu_;
  std::condition_variable ready_cv_;
  bool ready_ = false;  // the handshake finished, or the bridge failed
  std::mutex sent_mu_;
  std::condition_variable sent_cv_;
  bool sent_ = false;  // the direction towards the stream has ended
  std::atomic<int> ended_{0};
  std::atomic<bool> failed_{false};
  int threads_ = 2;
  std::thread inbound_;
  std::thread outbound_;
  std::thread writer_;
};

// A TCP listener on 127.0.0.1:`port` (0 for any free port); the bound port
// in *bound_port.
base::Error ListenLoopback(int port, int* fd, int* bound_port);

// Accepts one connection on `listen_fd`, waiting at most `timeout`; waiting
// ends early with *fd = -1 and no error when `stop_fd` becomes readable.
// Fails with ErrMuxTimeout when nobody connected in time.
base::Error AcceptOne(int listen_fd, base::Duration timeout, int stop_fd, int* fd);

// A TCP connection to host:port.
base::Error DialTCP(const std::string& address, int* fd);

void CloseSocket(int fd);

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_MUX_BRIDGE_H_

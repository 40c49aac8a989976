// The serving side of a multiplexed connection: the host connects once and
// opens a stream for each RPC connection it wants; each stream is served by
// the one RPC server as a connection of its own. With TLS, each stream is
// secured on its own (mux_tls.h), as a direct connection would be.
#ifndef TELDRIX_SDK_SERVE_MUX_SERVER_H_
#define TELDRIX_SDK_SERVE_MUX_SERVER_H_

#include <memory>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "sdk/serve/mux_bridge.h"
#include "sdk/serve/mux_session.h"
#include "sdk/serve/mux_tls.h"

namespace grpc {
class Server;
class ServerBuilder;
class ServerCredentials;
}  // namespace grpc

namespace serve {

// What accepting fails with when the host does not connect in time.
extern const base::Error ErrMuxNoConnection;  // "timed out waiting for connection to be established"

class MuxServer {
 public:
  // Takes over `listen_fd`, a listening socket. `server` must be started and
  // outlive the MuxServer; `tls` may be null.
  MuxServer(int listen_fd, grpc::Server* server, std::shared_ptr<const MuxTLS> tls,
            const MuxConfig& config = MuxConfig());
  // Ends every stream and closes the listener; call after Serve returned.
  ~MuxServer();
  MuxServer(const MuxServer&) = delete;
  MuxServer& operator=(const MuxServer&) = delete;

  // The accept loop: waits at most `connect_timeout` for the one connection
  // of the host, runs the session over it and hands every stream the host
  // opens to the server, until the session ends or Stop is called. Returns
  // why accepting ended; nothing after Stop.
  base::Error Serve(base::Duration connect_timeout);

  // No stream the host opens from now on reaches the server, which may be
  // stopping; the streams already served keep running, so that what the
  // server still sends can reach the host. Callable from any thread.
  void StopAccepting();

  // Waits, at most `timeout`, until every stream served has carried to the
  // host all that the server wrote into it up to the close of its
  // connection: call once the server has stopped.
  void Drain(base::Duration timeout);

  // Makes Serve return and ends the session (after StopAccepting, if not
  // called before). Callable from any thread.
  void Stop();

  // Where the RPC framework cannot take a connected socket (Windows), the
  // server listens on a loopback port of its own as well, with the
  // credentials a direct listener would have, and each stream is relayed,
  // as it comes, to a connection to that port; `tls` then goes unused, the
  // server's own TLS securing each stream instead. AddRelayPort adds that
  // port to the builder (on POSIX systems it adds nothing and *port stays
  // 0); once the server has started, SetRelayPort tells the port it bound.
  static void AddRelayPort(grpc::ServerBuilder& builder, std::shared_ptr<grpc::ServerCredentials> credentials,
                           int* port);
  void SetRelayPort(int port) { relay_port_ = port; }

 private:
  class relay;
  int listen_fd_;
  grpc::Server* server_;
  std::shared_ptr<const MuxTLS> tls_;
  MuxConfig config_;
  int stop_read_ = -1;
  int stop_write_ = -1;
  int relay_port_ = 0;

  std::mutex mu_;
  bool stopped_ = false;  // accepting stopped
  std::unique_ptr<MuxSession> session_;
#ifdef _WIN32
  std::vector<std::unique_ptr<relay>> relays_;
#else
  std::vector<std::unique_ptr<StreamBridge>> bridges_;
#endif
};

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_MUX_SERVER_H_

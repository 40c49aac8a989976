// The host's side of a multiplexed connection to a module: one TCP
// connection, and one RPC channel per stream opened in it.
//
//   std::unique_ptr<host::MuxClient> mux;
//   host::MuxClient::Dial("127.0.0.1:41234", nullptr, &mux);
//   std::shared_ptr<grpc::Channel> a, b;
//   mux->OpenChannel(&a);  // each channel is one stream
//   mux->OpenChannel(&b);
#ifndef TELDRIX_HOST_MUX_CLIENT_H_
#define TELDRIX_HOST_MUX_CLIENT_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/channel.h>

#include "base/error.h"
#include "sdk/serve/mux_bridge.h"
#include "sdk/serve/mux_session.h"
#include "sdk/serve/mux_tls.h"

namespace host {

class MuxClient {
 public:
  // Connects to `address` (host:port) and starts the session. With `tls`,
  // every channel is secured with it.
  static base::Error Dial(const std::string& address, std::shared_ptr<const serve::MuxTLS> tls,
                          std::unique_ptr<MuxClient>* out, const serve::MuxConfig& config = serve::MuxConfig());

  // Ends the session; channels opened through it fail from then on.
  ~MuxClient();
  MuxClient(const MuxClient&) = delete;
  MuxClient& operator=(const MuxClient&) = delete;

  // Opens a stream and a channel over it.
  base::Error OpenChannel(std::shared_ptr<grpc::Channel>* out);

  serve::MuxSession& session() { return *session_; }

 private:
  MuxClient() = default;

  std::shared_ptr<const serve::MuxTLS> tls_;
  std::unique_ptr<serve::MuxSession> session_;
  std::mutex mu_;
  std::vector<std::unique_ptr<serve::StreamBridge>> bridges_;
};

}  // namespace host

#endif  // TELDRIX_HOST_MUX_CLIENT_H_

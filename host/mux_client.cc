/*
 * Dials one TCP connection, runs a multiplexed session over it and gives each new gRPC channel its
 * own stream. A bridge joins the stream to a local socket that gRPC uses as its transport, and the
 * client holds on to the bridges it has started. The mutex guards only that list, not the opening
 * of streams.
 */
#include "host/mux_client.h"

#include <algorithm>

#include <grpcpp/create_channel_posix.h>
#include <grpcpp/support/channel_arguments.h>

namespace host {

base::Error MuxClient::Dial(const std::string& address, std::shared_ptr<const serve::MuxTLS> tls,
                            std::unique_ptr<MuxClient>* out, const serve::MuxConfig& config) {
  int fd = -1;
  if (base::Error err = serve::DialTCP(address, &fd)) return err;
  std::unique_ptr<MuxClient> client(new MuxClient());
  client->tls_ = std::move(tls);
  if (base::Error err = serve::MuxSession::Client(serve::NewSocketConn(fd), config, &client->session_)) {
    return base::Wrap("starting the multiplexed session: ", err);
  }
  *out = std::move(client);
  return {};
}

MuxClient::~MuxClient() {
  session_->Close();
  std::lock_guard<std::mutex> lock(mu_);
  bridges_.clear();
}

base::Error MuxClient::OpenChannel(std::shared_ptr<grpc::Channel>* out) {
  std::shared_ptr<serve::MuxStream> stream;
  if (base::Error err = session_->Open(&stream)) return base::Wrap("opening a stream: ", err);
  int fd = -1;
  std::unique_ptr<serve::StreamBridge> bridge;
  // The TLS settings go to the bridge, because the channel made from `fd` is an insecure one as
  // far as gRPC knows.
  if (base::Error err = serve::StreamBridge::Start(stream, tls_, &fd, &bridge)) return err;
  // The channel owns the socket; its far end is the stream.
  *out = grpc::CreateCustomInsecureChannelFromFd("localhost", fd, grpc::ChannelArguments());
  std::lock_guard<std::mutex> lock(mu_);
  // Finished bridges are dropped here, when a further channel opens, so the list does not keep
  // growing with them.
  bridges_.erase(std::remove_if(bridges_.begin(), bridges_.end(), [](const auto& b) { return b->Done(); }),
                 bridges_.end());
  bridges_.push_back(std::move(bridge));
  return {};
}

}  // namespace host

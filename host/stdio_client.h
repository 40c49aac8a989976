// The host's reader of a module's forwarded standard streams: one
// StreamStdio call, whose chunks go to a sink as they arrive.
#ifndef TELDRIX_HOST_STDIO_CLIENT_H_
#define TELDRIX_HOST_STDIO_CLIENT_H_

#include <functional>
#include <memory>
#include <thread>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include "plugin/grpc_stdio.grpc.pb.h"

namespace host {

class StdioReader {
 public:
  using Sink = std::function<void(const plugin::StdioData&)>;

  // Starts the call on `channel`; `sink` is called from the reader's thread.
  StdioReader(std::shared_ptr<grpc::Channel> channel, Sink sink);
  // Cancels the call and waits for the reader's thread.
  ~StdioReader();
  StdioReader(const StdioReader&) = delete;
  StdioReader& operator=(const StdioReader&) = delete;

 private:
  std::unique_ptr<plugin::GRPCStdio::Stub> stub_;
  grpc::ClientContext ctx_;
  std::thread thread_;
};

}  // namespace host

#endif  // TELDRIX_HOST_STDIO_CLIENT_H_

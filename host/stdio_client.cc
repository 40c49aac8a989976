/*
 * Reads one server stream in a blocking loop on its own thread, until the stream ends or the
 * destructor cancels it.
 */
#include "host/stdio_client.h"

#include <google/protobuf/empty.pb.h>

namespace host {

StdioReader::StdioReader(std::shared_ptr<grpc::Channel> channel, Sink sink)
    : stub_(plugin::GRPCStdio::NewStub(channel)) {
  thread_ = std::thread([this, sink = std::move(sink)] {
    auto reader = stub_->StreamStdio(&ctx_, google::protobuf::Empty());
    plugin::StdioData data;
    while (reader->Read(&data)) sink(data);
    reader->Finish();
  });
}

StdioReader::~StdioReader() {
  // Cancel comes before join: it ends a blocked Read, without which join could wait forever.
  ctx_.TryCancel();
  thread_.join();
}

}  // namespace host

#include "sdk/serve/stdio.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <google/protobuf/empty.pb.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

namespace serve {
namespace {

using ::testing::HasSubstr;

std::string readAvailable(int fd) {
  std::string out;
  char buf[4096];
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof(buf))) > 0) out.append(buf, size_t(n));
  return out;
}

// The service behind a real server, with its log in a pipe.
class StdioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(log_pipe_), 0);
    log_ = std::make_unique<Logger>("serve", Level::kTrace, log_pipe_[1]);
    service_ = std::make_unique<StdioService>(*log_);
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(service_.get());
    server_ = builder.BuildAndStart();
    ASSERT_TRUE(server_);
    stub_ = plugin::GRPCStdio::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  }

  void TearDown() override {
    server_->Shutdown(std::chrono::system_clock::now());
    ::close(log_pipe_[0]);
    ::close(log_pipe_[1]);
  }

  int log_pipe_[2];
  std::unique_ptr<Logger> log_;
  std::unique_ptr<StdioService> service_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<plugin::GRPCStdio::Stub> stub_;
};

TEST_F(StdioTest, ChunksOfAtMost1024BytesOnTheirChannel) {
  int out[2], err[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  std::thread out_copier([&] { service_->Copy(out[0], plugin::StdioData::STDOUT); });
  std::thread err_copier([&] { service_->Copy(err[0], plugin::StdioData::STDERR); });

  std::string text(3000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  ASSERT_EQ(::write(out[1], text.data(), text.size()), ssize_t(text.size()));
  ASSERT_EQ(::write(err[1], "oops\n", 5), 5);
  ::close(out[1]);
  ::close(err[1]);

  grpc::ClientContext ctx;
  auto reader = stub_->StreamStdio(&ctx, google::protobuf::Empty());
  std::string got_out, got_err;
  plugin::StdioData data;
  while (got_out.size() < text.size() || got_err.size() < 5) {
    ASSERT_TRUE(reader->Read(&data));
    EXPECT_LE(data.data().size(), 1024u);
    EXPECT_FALSE(data.data().empty());
    ASSERT_NE(data.channel(), plugin::StdioData::INVALID);
    (data.channel() == plugin::StdioData::STDOUT ? got_out : got_err) += data.data();
  }
  EXPECT_EQ(got_out, text);
  EXPECT_EQ(got_err, "oops\n");
  out_copier.join();
  err_copier.join();
  EXPECT_THAT(readAvailable(log_pipe_[0]), HasSubstr("[DEBUG] serve: stdio EOF, exiting copy loop\n"));
  ctx.TryCancel();
  reader->Finish();
}

TEST_F(StdioTest, ACopierWaitsUntilACallTakesItsChunk) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  std::atomic<bool> copied{false};
  std::thread copier([&] {
    service_->Copy(out[0], plugin::StdioData::STDOUT);
    copied = true;
  });
  ASSERT_EQ(::write(out[1], "x", 1), 1);
  ::close(out[1]);
  // The pipe has ended, but the chunk before the end has not been taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(copied);

  grpc::ClientContext ctx;
  auto reader = stub_->StreamStdio(&ctx, google::protobuf::Empty());
  plugin::StdioData data;
  ASSERT_TRUE(reader->Read(&data));
  EXPECT_EQ(data.data(), "x");
  copier.join();
  EXPECT_TRUE(copied);
  ctx.TryCancel();
  reader->Finish();
}

TEST_F(StdioTest, ACallEndsWithoutErrorWhenTheHostEndsIt) {
  grpc::ClientContext ctx;
  auto reader = stub_->StreamStdio(&ctx, google::protobuf::Empty());
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.TryCancel();
  });
  plugin::StdioData data;
  EXPECT_FALSE(reader->Read(&data));
  canceller.join();
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
}

TEST_F(StdioTest, AReadErrorStopsTheCopierWithAWarning) {
  int dir = ::open(".", O_RDONLY | O_DIRECTORY);  // reading a directory fails
  ASSERT_GE(dir, 0);
  service_->Copy(dir, plugin::StdioData::STDOUT);
  EXPECT_THAT(readAvailable(log_pipe_[0]),
              HasSubstr("[WARN]  serve: error copying stdio data, stopping copy: err=\"read: Is a directory\"\n"));
}

}  // namespace
}  // namespace serve

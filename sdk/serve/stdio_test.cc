/*
 * Runs the copier and StreamStdio against each other over a real gRPC server on the loopback
 * interface, with pipes standing in for the standard streams. Tests call Copy directly on
 * descriptors they made, read the chunks through a client stub and find the service's log lines in
 * a pipe of their own. Each test gets a fresh server, but services and loggers stay allocated
 * after it.
 */
#include "sdk/serve/stdio.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <google/protobuf/empty.pb.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include "sdk/serve/platform.h"

namespace serve {
namespace {

using ::testing::HasSubstr;

// What a logger writes into a pipe, read on a thread of its own until the
// pipe ends.
class logCapture {
 public:
  logCapture() {
    // A constructor cannot return the error, so SetUp checks fd() instead; without a pipe no
    // reader thread is started.
    if (MakePipe(&read_fd_, &write_fd_)) return;
    reader_ = std::thread([this] {
      char buf[4096];
      size_t n = 0;
      while (!ReadSome(read_fd_, buf, sizeof(buf), &n) && n > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        text_.append(buf, n);
        cv_.notify_all();
      }
    });
  }
  ~logCapture() {
    // The order matters: closing the write end lets the reader see the end of the pipe, the join
    // waits for it, and only then can its descriptor go.
    CloseDescriptor(write_fd_);
    if (reader_.joinable()) reader_.join();
    CloseDescriptor(read_fd_);
  }
  int fd() const { return write_fd_; }

  // What was written so far, once it holds `want` or 5 seconds have passed.
  std::string Until(std::string_view want) {
    std::unique_lock<std::mutex> lock(mu_);
    // On a timeout the text so far is still returned, so that a failing expectation shows what was
    // logged.
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return text_.find(want) != std::string::npos; });
    return text_;
  }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
};

// A failed ASSERT returns from this helper only; the calling test goes on.
void writeText(int fd, std::string_view text) { ASSERT_TRUE(WriteAll(fd, text)); }

// The framework's handler threads finish with a service in code compiled
// into this test, ordered after Server::Wait by the framework's own locks,
// which the thread sanitizer cannot see. So services are never destroyed
// while the test binary runs.
template <typename T>
void keepForever(std::unique_ptr<T> service) {
  // The vector is allocated and never deleted, so no destructor runs at exit either.
  // shared_ptr<void> lets objects of different types share it.
  static auto* kept = new std::vector<std::shared_ptr<void>>();
  kept->push_back(std::shared_ptr<T>(std::move(service)));
}

// The service behind a real server, with its log in a pipe.
class StdioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Built in order of dependence: the logger writes to the pipe's descriptor, and the service
    // holds a reference to the logger.
    log_pipe_ = std::make_unique<logCapture>();
    ASSERT_GE(log_pipe_->fd(), 0);
    log_ = std::make_unique<Logger>("serve", Level::kTrace, log_pipe_->fd());
    service_ = std::make_unique<StdioService>(*log_);
    grpc::ServerBuilder builder;
    int port = 0;
    // Port 0 lets the system choose a free one; the number is in `port` only after BuildAndStart.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(service_.get());
    server_ = builder.BuildAndStart();
    ASSERT_TRUE(server_);
    stub_ = plugin::GRPCStdio::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  }

  void TearDown() override {
    // A deadline of now cancels calls still open, such as one waiting in take, so that Wait can
    // return.
    server_->Shutdown(std::chrono::system_clock::now());
    server_->Wait();
    keepForever(std::move(service_));
    // Kept along with the service, which still refers to it.
    keepForever(std::move(log_));
    log_pipe_.reset();
  }

  std::unique_ptr<logCapture> log_pipe_;
  std::unique_ptr<Logger> log_;
  std::unique_ptr<StdioService> service_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<plugin::GRPCStdio::Stub> stub_;
};

TEST_F(StdioTest, ChunksOfAtMost1024BytesOnTheirChannel) {
  int out[2], err[2];
  ASSERT_FALSE(MakePipe(&out[0], &out[1]));
  ASSERT_FALSE(MakePipe(&err[0], &err[1]));
  std::thread out_copier([&] { service_->Copy(out[0], plugin::StdioData::STDOUT); });
  std::thread err_copier([&] { service_->Copy(err[0], plugin::StdioData::STDERR); });

  // 3000 bytes need at least three chunks. The pattern repeats every 26 characters, which does not
  // divide 1024, so full chunks in the wrong order would change the text.
  std::string text(3000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  writeText(out[1], text);
  writeText(err[1], "oops\n");
  // With the write ends closed, the copiers reach the end of their pipes after the last chunk and
  // the joins below can return.
  CloseDescriptor(out[1]);
  CloseDescriptor(err[1]);

  grpc::ClientContext ctx;
  auto reader = stub_->StreamStdio(&ctx, google::protobuf::Empty());
  std::string got_out, got_err;
  plugin::StdioData data;
  // Counts bytes because the stream does not end with the pipes: the call goes on waiting for
  // chunks. The two channels may arrive in any order; 5 is the length of "oops\n".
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
  EXPECT_THAT(log_pipe_->Until("stdio EOF"), HasSubstr("[DEBUG] serve: stdio EOF, exiting copy loop\n"));
  CloseDescriptor(out[0]);
  CloseDescriptor(err[0]);
  // The handler is still waiting for a chunk, so the call has to be cancelled before Finish can
  // return.
  ctx.TryCancel();
  reader->Finish();
}

TEST_F(StdioTest, ACopierWaitsUntilACallTakesItsChunk) {
  int out[2];
  ASSERT_FALSE(MakePipe(&out[0], &out[1]));
  std::atomic<bool> copied{false};
  std::thread copier([&] {
    service_->Copy(out[0], plugin::StdioData::STDOUT);
    copied = true;
  });
  writeText(out[1], "x");
  CloseDescriptor(out[1]);
  // The pipe has ended, but the chunk before the end has not been taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Had put not waited, the copier would have reached the end of the pipe and set the flag well
  // within the 200 ms.
  EXPECT_FALSE(copied);

  grpc::ClientContext ctx;
  auto reader = stub_->StreamStdio(&ctx, google::protobuf::Empty());
  plugin::StdioData data;
  ASSERT_TRUE(reader->Read(&data));
  EXPECT_EQ(data.data(), "x");
  copier.join();
  EXPECT_TRUE(copied);
  CloseDescriptor(out[0]);
  ctx.TryCancel();
  reader->Finish();
}

TEST_F(StdioTest, ACallEndsWithoutErrorWhenTheHostEndsIt) {
  grpc::ClientContext ctx;
  auto reader = stub_->StreamStdio(&ctx, google::protobuf::Empty());
  std::thread canceller([&] {
    // Gives the handler time to be waiting in take, so the cancel has to wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.TryCancel();
  });
  plugin::StdioData data;
  // No copier runs here, so Read blocks until the cancel and then reports the end of the stream.
  EXPECT_FALSE(reader->Read(&data));
  canceller.join();
  // The client sees its own cancellation, although the handler returns OK when take gives nothing.
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
}

TEST_F(StdioTest, AReadErrorStopsTheCopierWithAWarning) {
  // Reading a file opened for writing only fails, on every platform.
  std::filesystem::path path = std::filesystem::temp_directory_path() / "teldrix-stdio-test-write-only";
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // Can run on the test's own thread: the first read fails, so no chunk is handed over and nothing
  // waits for a call.
  service_->Copy(fileno(file), plugin::StdioData::STDOUT);
  std::fclose(file);
  std::filesystem::remove(path);
  EXPECT_THAT(log_pipe_->Until("stopping copy"),
              HasSubstr("[WARN]  serve: error copying stdio data, stopping copy: err=\"read: Bad file descriptor\"\n"));
}

}  // namespace
}  // namespace serve

/*
 * Runs the health service behind a real gRPC server on a loopback port and watches it through a
 * client stub. Each test gets a fresh server with the service "plugin" set to SERVING. The tests
 * read streamed statuses one at a time and then end the streams in different ways, telling them
 * apart by the final status the client receives.
 */
#include "sdk/serve/health.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include "sdk/serve/call_context.h"

namespace serve {
namespace {

using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;

// As in the broker's tests: the framework's handler threads finish with a
// service after Server::Wait in ways the thread sanitizer cannot follow, so
// services are kept for the life of the test binary.
template <typename T>
void keepForever(std::unique_ptr<T> service) {
  // The vector is never deleted, so no destructor runs at exit. shared_ptr<void> lets services of
  // different types share it while each keeps its own deleter.
  static auto* kept = new std::vector<std::shared_ptr<void>>();
  kept->push_back(std::shared_ptr<T>(std::move(service)));
}

class HealthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<HealthService>();
    service_->SetServingStatus("plugin", HealthCheckResponse::SERVING);
    grpc::ServerBuilder builder;
    int port = 0;
    // Port 0 lets the system pick a free port. The number is stored in `port` only once the server
    // is built, so the channel has to be created after that.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(service_.get());
    server_ = builder.BuildAndStart();
    ASSERT_TRUE(server_);
    stub_ = grpc::health::v1::Health::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  }

  void TearDown() override {
    // A deadline of now cancels calls still in flight instead of waiting for them. Only after Wait
    // is the service handed over to be kept.
    server_->Shutdown(std::chrono::system_clock::now());
    server_->Wait();
    keepForever(std::move(service_));
  }

  std::unique_ptr<grpc::ClientReader<HealthCheckResponse>> watch(grpc::ClientContext* ctx, const std::string& name) {
    HealthCheckRequest req;
    req.set_service(name);
    return stub_->Watch(ctx, req);
  }

  std::unique_ptr<HealthService> service_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<grpc::health::v1::Health::Stub> stub_;
};

TEST_F(HealthTest, WatchSendsTheStatusThenEachChangeUntilTheHostEndsIt) {
  grpc::ClientContext ctx;
  auto reader = watch(&ctx, "plugin");
  HealthCheckResponse resp;
  // This read has to come before the status changes: a stream sends the status it finds when it
  // looks, so an earlier change could replace SERVING as the first message.
  ASSERT_TRUE(reader->Read(&resp));
  EXPECT_EQ(resp.status(), HealthCheckResponse::SERVING);
  service_->SetServingStatus("plugin", HealthCheckResponse::NOT_SERVING);
  ASSERT_TRUE(reader->Read(&resp));
  EXPECT_EQ(resp.status(), HealthCheckResponse::NOT_SERVING);

  grpc::ClientContext unknown_ctx;
  auto unknown = watch(&unknown_ctx, "nothing");
  ASSERT_TRUE(unknown->Read(&resp));
  // An unknown name is a message on an open stream, not an error, so this call has to be cancelled
  // below like the other one.
  EXPECT_EQ(resp.status(), HealthCheckResponse::SERVICE_UNKNOWN);

  // After the cancel, Read returns false because the stream is over, and Finish then gives the
  // reason.
  ctx.TryCancel();
  EXPECT_FALSE(reader->Read(&resp));
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
  unknown_ctx.TryCancel();
  unknown->Finish();
}

// The end of serving ends every call in flight, a Watch that waits for a
// change among them; so does the service's own Shutdown.
TEST_F(HealthTest, WatchEndsWhenServingStops) {
  // A ClientContext serves a single call, so each stream needs its own.
  grpc::ClientContext ended_ctx, shut_ctx;
  auto ended = watch(&ended_ctx, "plugin");
  HealthCheckResponse resp;
  // Getting the first status proves that the handler is running before the calls are ended.
  ASSERT_TRUE(ended->Read(&resp));
  callContext::EndAll();
  EXPECT_FALSE(ended->Read(&resp));
  EXPECT_EQ(ended->Finish().error_code(), grpc::StatusCode::CANCELLED);

  // The service itself is still open at this point, so a new stream gets its first status as
  // usual.
  auto shut = watch(&shut_ctx, "plugin");
  ASSERT_TRUE(shut->Read(&resp));
  service_->Shutdown();
  EXPECT_FALSE(shut->Read(&resp));
  // Shutdown makes the handler leave its loop and return OK, so the client sees a normal end here
  // rather than CANCELLED.
  EXPECT_TRUE(shut->Finish().ok());
}

}  // namespace
}  // namespace serve

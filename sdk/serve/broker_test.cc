#include "sdk/serve/broker.h"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

namespace serve {
namespace {

plugin::ConnInfo offer(uint32_t id) {
  plugin::ConnInfo info;
  info.set_service_id(id);
  info.set_network("tcp");
  info.set_address("127.0.0.1:" + std::to_string(40000 + id));
  return info;
}

plugin::ConnInfo knockRequest(uint32_t id) {
  plugin::ConnInfo info;
  info.set_service_id(id);
  info.mutable_knock()->set_knock(true);
  return info;
}

// The framework's handler threads finish with a service in code compiled
// into this test, ordered after Server::Wait by the framework's own locks,
// which the thread sanitizer cannot see. So services are never destroyed
// while the test binary runs.
template <typename T>
void keepForever(std::unique_ptr<T> service) {
  static auto* kept = new std::vector<std::shared_ptr<void>>();
  kept->push_back(std::shared_ptr<T>(std::move(service)));
}

// A broker behind a real server, and the host's end of its StartStream.
class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    broker_ = std::make_unique<GRPCBroker>(std::chrono::milliseconds(200));
    broker_->Start();
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(broker_->Service());
    server_ = builder.BuildAndStart();
    ASSERT_TRUE(server_);
    stub_ = plugin::GRPCBroker::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
    stream_ = stub_->StartStream(&ctx_);
  }

  void TearDown() override {
    ctx_.TryCancel();
    if (!finished_) stream_->Finish();
    server_->Shutdown(std::chrono::system_clock::now());
    server_->Wait();
    broker_->Close();
    keepForever(std::move(broker_));
  }

  std::unique_ptr<GRPCBroker> broker_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<plugin::GRPCBroker::Stub> stub_;
  grpc::ClientContext ctx_;
  bool finished_ = false;
  std::unique_ptr<grpc::ClientReaderWriter<plugin::ConnInfo, plugin::ConnInfo>> stream_;
};

TEST_F(BrokerTest, OffersAreFiledByServiceAndDroppedWhenNobodyTakesThem) {
  ASSERT_TRUE(stream_->Write(offer(7)));
  ASSERT_TRUE(stream_->Write(offer(8)));
  plugin::ConnInfo got;
  ASSERT_TRUE(broker_->Take(7, std::chrono::seconds(5), &got).ok());
  EXPECT_EQ(got.address(), "127.0.0.1:40007");
  // Only one offer was made for 7.
  EXPECT_FALSE(broker_->Take(7, std::chrono::milliseconds(50), &got).ok());
  // 8 was left lying past its time.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(broker_->Take(8, std::chrono::milliseconds(1), &got).ok());
}

TEST_F(BrokerTest, OffersExpireOnTimeWithNothingElseArriving) {
  ASSERT_TRUE(stream_->Write(offer(5)));
  ASSERT_TRUE(stream_->Write(offer(6)));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (broker_->OffersFiled() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(broker_->OffersFiled(), 2u);
  // Nothing else comes, and nobody asks: the offers still go.
  while (broker_->OffersFiled() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(broker_->OffersFiled(), 0u);
}

TEST_F(BrokerTest, KnockRequestsStay) {
  ASSERT_TRUE(stream_->Write(knockRequest(9)));
  ASSERT_TRUE(stream_->Write(offer(10)));  // filed after the knock
  plugin::ConnInfo got;
  ASSERT_TRUE(broker_->Take(10, std::chrono::seconds(5), &got).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(broker_->TakeKnock(9, &got));
  EXPECT_TRUE(got.knock().knock());
  EXPECT_FALSE(broker_->TakeKnock(9, &got));
}

TEST_F(BrokerTest, SendsReachTheHost) {
  ASSERT_TRUE(broker_->Send(offer(3)).ok());
  plugin::ConnInfo got;
  ASSERT_TRUE(stream_->Read(&got));
  EXPECT_EQ(got.service_id(), 3u);
}

TEST_F(BrokerTest, ClosedBrokerFailsEveryStreamOperation) {
  std::thread waiter([&] {
    plugin::ConnInfo got;
    base::Error err = broker_->Take(11, std::chrono::seconds(30), &got);
    EXPECT_TRUE(base::Is(err, ErrBrokerClosed)) << err.Text();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  broker_->Close();
  waiter.join();
  plugin::ConnInfo got;
  EXPECT_EQ(broker_->Take(12, std::chrono::seconds(1), &got).Text(), "broker closed");
  EXPECT_EQ(broker_->Send(offer(12)).Text(), "broker closed");
  // The host's stream ends too.
  while (stream_->Read(&got)) {
  }
  grpc::Status status = stream_->Finish();
  finished_ = true;
  // Ended from the server's side: a call blocked in reading can end no
  // other way.
  EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED);
}

}  // namespace
}  // namespace serve

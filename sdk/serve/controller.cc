#include "sdk/serve/controller.h"

#include <atomic>
#include <map>

#include <grpcpp/server.h>

namespace serve {

namespace {

// The framework's hook after each synchronous call, which it runs once the
// call's answer has been written: it tells a controller that its Shutdown
// was answered.
class answerTracker final : public grpc::Server::GlobalCallbacks {
 public:
  static answerTracker* Get() {
    static answerTracker* tracker = new answerTracker();  // the framework keeps it for good
    return tracker;
  }

  void Expect(grpc::ServerContext* call, std::function<void()> answered) {
    std::lock_guard<std::mutex> lock(mu_);
    expected_[call] = std::move(answered);
  }

  void PreSynchronousRequest(grpc::ServerContext*) override {}

  void PostSynchronousRequest(grpc::ServerContext* call) override {
    std::function<void()> answered;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = expected_.find(call);
      if (it == expected_.end()) return;
      answered = std::move(it->second);
      expected_.erase(it);
    }
    answered();
  }

 private:
  std::mutex mu_;
  std::map<grpc::ServerContext*, std::function<void()>> expected_;
};

std::atomic<bool> tracking{false};

}  // namespace

void ControllerService::TrackAnswers() {
  // The framework takes its hooks once per process.
  if (!tracking.exchange(true)) grpc::Server::SetGlobalCallbacks(answerTracker::Get());
}

grpc::Status ControllerService::Shutdown(grpc::ServerContext* ctx, const plugin::Empty*, plugin::Empty*) {
  if (tracking) answerTracker::Get()->Expect(ctx, [this] { answered(); });
  shutdown_();
  return grpc::Status::OK;
}

void ControllerService::answered() {
  std::lock_guard<std::mutex> lock(mu_);
  answered_ = true;
  cv_.notify_all();
}

bool ControllerService::WaitAnswered(base::Duration timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return answered_; });
}

}  // namespace serve

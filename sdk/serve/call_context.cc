#include "sdk/serve/call_context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <grpc/support/time.h>

namespace serve {

namespace {

// Asks the framework, for every call registered, whether it was cancelled,
// and ends the contexts of those that were. Registration and the checks
// share one mutex, so a call is never examined after it has deregistered,
// that is after its handler has begun to return.
class cancelWatcher {
 public:
  static cancelWatcher& Get() {
    static cancelWatcher* watcher = new cancelWatcher();  // never destroyed: the thread outlives main
    return *watcher;
  }

  uint64_t Add(grpc::ServerContext* call, base::CancelFunc cancel) {
    uint64_t id;
    {
      std::lock_guard<std::mutex> lock(mu_);
      id = ++last_;
      calls_.emplace(id, entry{call, std::move(cancel)});
      if (!started_) {
        started_ = true;
        std::thread([this] { loop(); }).detach();
      }
    }
    cv_.notify_one();
    return id;
  }

  void Remove(uint64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.erase(id);
  }

 private:
  struct entry {
    grpc::ServerContext* call;
    base::CancelFunc cancel;
  };

  void loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return !calls_.empty(); });
      std::vector<base::CancelFunc> ended;
      for (auto it = calls_.begin(); it != calls_.end();) {
        if (it->second.call->IsCancelled()) {
          ended.push_back(std::move(it->second.cancel));
          it = calls_.erase(it);
        } else {
          ++it;
        }
      }
      // Ending a context runs the module's callbacks; they must be free to
      // start or finish calls of their own, which takes the mutex.
      lock.unlock();
      for (base::CancelFunc& cancel : ended) cancel();
      ended.clear();
      std::this_thread::sleep_for(callContext::pollInterval);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, entry> calls_;
  uint64_t last_ = 0;
  bool started_ = false;
};

}  // namespace

callContext::callContext(grpc::ServerContext* call) {
  base::Context parent = base::Background();
  base::CancelFunc end_deadline;
  gpr_timespec raw = call->raw_deadline();
  if (gpr_time_cmp(raw, gpr_inf_future(raw.clock_type)) != 0) {
    // The framework's deadline is a wall-clock instant; contexts count on
    // the steady clock.
    auto left = call->deadline() - std::chrono::system_clock::now();
    auto [with_deadline, cancel] = base::WithDeadline(
        parent, base::Context::Clock::now() + std::chrono::duration_cast<base::Context::Clock::duration>(left));
    parent = with_deadline;
    end_deadline = cancel;
  }
  auto [ctx, cancel] = base::WithCancel(parent);
  ctx_ = ctx;
  cancel_ = [cancel, end_deadline] {
    cancel();
    if (end_deadline) end_deadline();
  };
  watch_ = cancelWatcher::Get().Add(call, cancel);
}

callContext::~callContext() {
  cancelWatcher::Get().Remove(watch_);
  cancel_();
}

}  // namespace serve

#include "sdk/serve/call_context.h"

#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <grpc/support/time.h>

namespace serve {

namespace {

// Asks the framework, for every call registered, whether it was cancelled,
// and ends the contexts of those that were. Registration and the checks
// share one mutex, so a call is never examined after it has deregistered,
// that is after its handler has begun to return; and a call that
// deregisters while its context is being ended waits until that is done, so
// that nothing of the handler's is touched after it returned.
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
    cv_.notify_all();
    return id;
  }

  void Remove(uint64_t id) {
    std::unique_lock<std::mutex> lock(mu_);
    calls_.erase(id);
    ended_cv_.wait(lock, [&] { return ending_.count(id) == 0; });
  }

  void EndAll() {
    std::map<uint64_t, entry> all;
    {
      std::lock_guard<std::mutex> lock(mu_);
      all.swap(calls_);
      // Cancelled under the mutex: no handler has returned yet.
      for (auto& [id, e] : all) {
        e.call->TryCancel();
        ending_.insert(id);
      }
    }
    end(&all);
  }

 private:
  struct entry {
    grpc::ServerContext* call;
    base::CancelFunc cancel;
  };

  // Ending a context runs the module's callbacks; they must be free to
  // start or finish calls of their own, which takes the mutex.
  void end(std::map<uint64_t, entry>* ended) {
    for (auto& [id, e] : *ended) e.cancel();
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [id, e] : *ended) ending_.erase(id);
    ended_cv_.notify_all();
  }

  void loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return !calls_.empty(); });
      std::map<uint64_t, entry> ended;
      for (auto it = calls_.begin(); it != calls_.end();) {
        if (it->second.call->IsCancelled()) {
          ending_.insert(it->first);
          ended.insert(calls_.extract(it++));
        } else {
          ++it;
        }
      }
      lock.unlock();
      end(&ended);
      ended.clear();
      std::this_thread::sleep_for(callContext::pollInterval);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable ended_cv_;
  std::map<uint64_t, entry> calls_;
  std::set<uint64_t> ending_;  // taken out of calls_, contexts being ended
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

void callContext::EndAll() { cancelWatcher::Get().EndAll(); }

wakeOnDone::wakeOnDone(const base::Context& ctx, std::mutex& mu, std::condition_variable& cv) : ctx_(ctx) {
  id_ = ctx_.OnDone([&mu, &cv] {
    std::lock_guard<std::mutex> lock(mu);
    cv.notify_all();
  });
}

wakeOnDone::~wakeOnDone() { ctx_.RemoveOnDone(id_); }

}  // namespace serve

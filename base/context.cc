/*
 * Implements contexts as handles on a shared State, whose End is the single place where a context
 * finishes. End is reached from a cancel function, from the timer thread at a deadline, or from a
 * callback that the child registered with its parent, so an end travels down the tree and never
 * up. The first call to End fixes the error; later ones change nothing. A handle without a State
 * is the background context, and each method treats it as one that cannot end. No State mutex is
 * held while callbacks run, so they may use the same context again.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

const Error kCanceled = Error::New("context canceled");
const Error kDeadlineExceeded = Error::New("context deadline exceeded");

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  Error err;  // set once, when the context ends
  std::optional<Clock::time_point> deadline;
  // Starts at 1 because OnDone returns 0 when it has registered nothing.
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;

  // Ends the context; returns false when it had already ended.
  bool End(const Error& why) {
    std::map<uint64_t, std::function<void()>> to_run;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!err.ok()) return false;
      err = why;
      // Emptying the map under the lock that sets err decides each race with RemoveOnDone: a
      // callback is either removed before this point or runs, not both.
      to_run.swap(callbacks);
    }
    cv.notify_all();
    // Runs in order of registration, after mu is released. A child's callback calls Err on this
    // very state, which would deadlock if the lock were still held.
    for (auto& [id, fn] : to_run) fn();
    return true;
  }
};

namespace {

// One thread ends every context whose deadline passes. It holds the states
// weakly, so a context dropped before its deadline costs nothing more.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer();  // never destroyed: the thread outlives main
    return *timer;
  }

  void Schedule(Context::Clock::time_point when, std::weak_ptr<Context::State> state) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending_.emplace(when, std::move(state));
      if (!started_) {
        started_ = true;
        // The new thread blocks on mu_ in Loop until this scope ends, so it finds the entry just
        // added.
        std::thread([this] { Loop(); }).detach();
      }
    }
    // The new deadline may be earlier than the one the thread is sleeping towards, so it must look
    // again.
    cv_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (pending_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = pending_.begin();
      if (Context::Clock::now() < first->first) {
        // The key stays valid during the wait: only this thread erases entries, and inserting into
        // a multimap moves none. After any wake the loop starts over, since the earliest entry may
        // have changed.
        cv_.wait_until(lock, first->first);
        continue;
      }
      std::weak_ptr<Context::State> weak = std::move(first->second);
      pending_.erase(first);
      // End runs callbacks, and one that creates a context with a deadline calls Schedule, which
      // needs mu_.
      lock.unlock();
      if (auto state = weak.lock()) state->End(kDeadlineExceeded);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Context::Clock::time_point, std::weak_ptr<Context::State>> pending_;
  bool started_ = false;
};

}  // namespace

struct ContextFactory {
  static Context Make(std::shared_ptr<Context::State> state) { return Context(std::move(state)); }
  static const std::shared_ptr<Context::State>& StateOf(const Context& ctx) { return ctx.state_; }
};

Context::Context() = default;

bool Context::Done() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  return !state_->err.ok();
}

Error Context::Err() const {
  if (!state_) return Error();
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->err;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;  // fixed at creation
}

void Context::Wait() const {
  if (!state_) {
    // Background never ends; block for good, as a Go receive on a nil channel would.
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(mu);
    // The constant false predicate sends spurious wakeups back to waiting.
    cv.wait(lock, [] { return false; });
    return;
  }
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->cv.wait(lock, [&] { return !state_->err.ok(); });
}

bool Context::WaitFor(Duration timeout) const {
  if (!state_) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  std::unique_lock<std::mutex> lock(state_->mu);
  // Returns the predicate's final value, so a context that ends just as the timeout expires still
  // counts as ended.
  return state_->cv.wait_for(lock, timeout, [&] { return !state_->err.ok(); });
}

uint64_t Context::OnDone(std::function<void()> fn) const {
  if (!state_) return 0;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    // Checked under the same lock that End takes to set err, so a callback is either stored in
    // time to be run or run below; none is lost between the two.
    if (state_->err.ok()) {
      uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

bool Context::RemoveOnDone(uint64_t id) const {
  if (!state_ || id == 0) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->callbacks.erase(id) > 0;
}

Context Background() { return Context(); }

namespace {

std::pair<Context, CancelFunc> NewChild(const Context& parent, std::optional<Context::Clock::time_point> deadline) {
  auto state = std::make_shared<Context::State>();
  auto parent_deadline = parent.Deadline();
  // The earlier deadline wins: a parent due in one hour and a child asking for two give the child
  // one hour.
  if (parent_deadline && (!deadline || *parent_deadline < *deadline)) deadline = parent_deadline;
  state->deadline = deadline;
  Context child = ContextFactory::Make(state);

  // The parent holds the child weakly: a child that is dropped is not kept
  // alive by a parent that lives long.
  std::weak_ptr<Context::State> weak = state;
  std::weak_ptr<Context::State> weak_parent = ContextFactory::StateOf(parent);
  // The callback lives in the parent's own state, so a strong reference to the parent here would
  // be a cycle that keeps it alive. If the parent has already ended, the callback runs at once and
  // the child starts out ended with the parent's error.
  uint64_t id = parent.OnDone([weak, weak_parent] {
    auto s = weak.lock();
    auto p = weak_parent.lock();
    if (s && p) s->End(ContextFactory::Make(p).Err());
  });
  if (deadline) {
    // Comes after the registration with the parent, so the error of an ended parent takes
    // precedence over an expired deadline.
    if (*deadline <= Context::Clock::now()) {
      state->End(kDeadlineExceeded);
    } else {
      DeadlineTimer::Get().Schedule(*deadline, weak);
    }
  }
  CancelFunc cancel = [weak, parent, id] {
    if (auto s = weak.lock()) s->End(kCanceled);
    // Drops the entry from the parent, which would otherwise collect one callback for each
    // cancelled child. For a background parent id is 0 and this does nothing.
    parent.RemoveOnDone(id);
  };
  return {child, cancel};
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) { return NewChild(parent, std::nullopt); }

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  return NewChild(parent, deadline);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  return NewChild(parent, Context::Clock::now() + timeout);
}

}  // namespace base

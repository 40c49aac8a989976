// Cancellable contexts with deadlines, after Go's context package.
//
// A Context is a cheap handle on shared state. It ends when it is cancelled,
// when its deadline passes or when its parent ends; its Err then tells why.
// Threads observe the end by polling Done, by blocking in Wait/WaitFor, or by
// registering a callback with OnDone.
//
//   auto [ctx, cancel] = base::WithTimeout(base::Background(), 10 * base::kSecond);
//   while (!ctx.WaitFor(interval)) Poll();
#ifndef TELDRIX_BASE_CONTEXT_H_
#define TELDRIX_BASE_CONTEXT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/time.h"

namespace base {

// Err of a context that was cancelled.
extern const Error kCanceled;  // "context canceled"
// Err of a context whose deadline passed.
extern const Error kDeadlineExceeded;  // "context deadline exceeded"

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends.
  Context();

  // True once the context has ended.
  bool Done() const;

  // Success while the context runs; kCanceled or kDeadlineExceeded after.
  Error Err() const;

  // The instant at which the context ends by itself, if any.
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context ends.
  void Wait() const;

  // Blocks until the context ends or `timeout` passes; true when it ended.
  bool WaitFor(Duration timeout) const;

  // Calls `fn` once when the context ends (at once, on this thread, when it
  // has already ended; otherwise on the thread that ends it). Returns an id
  // for RemoveOnDone.
  uint64_t OnDone(std::function<void()> fn) const;

  // Forgets a callback that has not run yet; returns whether it was removed.
  bool RemoveOnDone(uint64_t id) const;

  struct State;

 private:
  friend struct ContextFactory;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Ends the context it belongs to with kCanceled; calling it again does nothing.
using CancelFunc = std::function<void()>;

// The root context: never ends.
Context Background();

// A child of `parent` that also ends when the returned function is called.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);

// A child of `parent` that also ends at `deadline` (or the parent's earlier one).
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline);

// WithDeadline at now + timeout.
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);

// Calls `cancel` when the returned object goes out of scope.
class ScopedCancel {
 public:
  explicit ScopedCancel(CancelFunc cancel) : cancel_(std::move(cancel)) {}
  ~ScopedCancel() {
    if (cancel_) cancel_();
  }
  ScopedCancel(const ScopedCancel&) = delete;
  ScopedCancel& operator=(const ScopedCancel&) = delete;

 private:
  CancelFunc cancel_;
};

}  // namespace base

#endif  // TELDRIX_BASE_CONTEXT_H_

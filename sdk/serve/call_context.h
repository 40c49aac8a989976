// The context a handler of the RPC framework gets for its call, and the one
// way the serving side learns that a call has ended.
#ifndef TELDRIX_SDK_SERVE_CALL_CONTEXT_H_
#define TELDRIX_SDK_SERVE_CALL_CONTEXT_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <grpcpp/server_context.h>

#include "base/context.h"

namespace serve {

// A base::Context tied to one call: it ends with kDeadlineExceeded at the
// deadline the host set for the call, with kCanceled when the host cancels
// the call, the connection closes or serving stops (EndAll), and at the
// latest when the callContext goes out of scope, which the call's handler
// lets happen only as it returns. A module thus sees the end of a Run stream
// or a subscription through the context it was given, and a handler that
// waits for something else can wait for the end of its call as well
// (wakeOnDone).
//
// The RPC framework reports a cancellation to a synchronous handler only
// when asked, so one watcher thread, shared by all calls, asks every
// pollInterval for each call in flight.
class callContext {
 public:
  static constexpr std::chrono::milliseconds pollInterval{20};

  // `call` must outlive this object.
  explicit callContext(grpc::ServerContext* call);
  // Once it returns, no callback of ctx() runs on the watcher's thread any
  // more; callbacks must therefore not wait for the handler to return.
  ~callContext();

  callContext(const callContext&) = delete;
  callContext& operator=(const callContext&) = delete;

  const base::Context& ctx() const { return ctx_; }

  // Ends every call in flight at once: each is cancelled towards its client
  // and its context ends. For the end of serving; calls that begin later
  // are not touched, the server refuses or cancels them as it stops.
  static void EndAll();

 private:
  base::Context ctx_;
  base::CancelFunc cancel_;
  uint64_t watch_ = 0;  // the watcher's handle on this call
};

// Wakes the threads waiting on `cv` when `ctx` ends, while it is in scope, so
// that a handler waiting for its own condition also sees the end of its
// call:
//
//   callContext call(ctx);
//   wakeOnDone wake(call.ctx(), mu_, cv_);
//   std::unique_lock<std::mutex> lock(mu_);
//   cv_.wait(lock, [&] { return ready_ || call.ctx().Done(); });
//
// Make it before taking `mu`: if the context has already ended, the wake-up
// runs at once. `mu` and `cv` must outlive the callContext of `ctx`.
class wakeOnDone {
 public:
  wakeOnDone(const base::Context& ctx, std::mutex& mu, std::condition_variable& cv);
  ~wakeOnDone();
  wakeOnDone(const wakeOnDone&) = delete;
  wakeOnDone& operator=(const wakeOnDone&) = delete;

 private:
  base::Context ctx_;
  uint64_t id_;
};

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_CALL_CONTEXT_H_

// The context a module receives for one call of the module service.
#ifndef TELDRIX_SDK_SERVE_CALL_CONTEXT_H_
#define TELDRIX_SDK_SERVE_CALL_CONTEXT_H_

#include <chrono>
#include <cstdint>

#include <grpcpp/server_context.h>

#include "base/context.h"

namespace serve {

// A base::Context tied to one call: it ends with kDeadlineExceeded at the
// deadline the host set for the call, with kCanceled when the host cancels
// the call or the connection closes, and at the latest when the callContext
// goes out of scope, which the call's handler lets happen only as it
// returns. A module thus sees the end of a Run stream or a subscription
// through the context it was given.
//
// The RPC framework reports a cancellation to a synchronous handler only
// when asked, so one watcher thread, shared by all calls, asks every
// pollInterval for each call in flight.
class callContext {
 public:
  static constexpr std::chrono::milliseconds pollInterval{20};

  // `call` must outlive this object.
  explicit callContext(grpc::ServerContext* call);
  ~callContext();

  callContext(const callContext&) = delete;
  callContext& operator=(const callContext&) = delete;

  const base::Context& ctx() const { return ctx_; }

 private:
  base::Context ctx_;
  base::CancelFunc cancel_;
  uint64_t watch_ = 0;  // the watcher's handle on this call
};

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_CALL_CONTEXT_H_

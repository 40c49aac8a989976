#include "sdk/serve/stream_sink.h"

#include <vector>

#include "sdk/wire/encode.h"
#include "sdk/wire/parts.h"

namespace serve {

base::Error streamSink::Delta(const base::Context& ctx, const model::ChangeSet& changes) {
  return put(ctx, changes, false);
}

base::Error streamSink::Snapshot(const base::Context& ctx, const model::ChangeSet& changes) {
  return put(ctx, changes, true);
}

base::Error streamSink::put(const base::Context& ctx, const model::ChangeSet& changes, bool snapshot) {
  std::lock_guard<std::mutex> lock(mu);
  // Nothing would be sent anyway; spare the conversion.
  if (ctx.Done()) return ctx.Err();
  std::vector<modulev1::RunResponse> parts = wire::Parts(snapshot, wire::EncodeChangeSet(&changes), wire::MaxPart);
  for (const modulev1::RunResponse& part : parts) {
    if (ctx.Done()) return ctx.Err();
    if (base::Error err = send(part)) return err;
  }
  return base::Error();
}

}  // namespace serve

#include "sdk/serve/stream_sink.h"

#include <vector>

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
  // Part by part: a snapshot of a large world is never held encoded whole.
  return wire::SendParts(snapshot, changes, wire::MaxPart, [&](const modulev1::RunResponse& part) {
    if (ctx.Done()) return ctx.Err();
    return send(part);
  });
}

}  // namespace serve

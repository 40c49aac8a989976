// The sink a module streams its change sets into during one Run call.
#ifndef TELDRIX_SDK_SERVE_STREAM_SINK_H_
#define TELDRIX_SDK_SERVE_STREAM_SINK_H_

#include <functional>
#include <mutex>

#include "base/context.h"
#include "base/error.h"
#include "sdk/model/change_set.h"
#include "sdk/module/module.h"
#include "sdk/proto/modulev1.h"

namespace serve {

// Converts each change set, splits it into parts of at most wire::MaxPart
// bytes and sends them in order, all with the change set's snapshot flag and
// all but the last marked continued. A change set is either sent whole or
// cut short with an error: the context's error, checked before every part,
// or the first failed send's. Change sets handed over from several threads
// go out one after the other, never with their parts interleaved.
class streamSink final : public module::Sink {
 public:
  // Sends one message on the stream; an error means the stream is gone.
  using SendFunc = std::function<base::Error(const modulev1::RunResponse&)>;

  explicit streamSink(SendFunc send) : send(std::move(send)) {}

  base::Error Delta(const base::Context& ctx, const model::ChangeSet& changes) override;
  base::Error Snapshot(const base::Context& ctx, const model::ChangeSet& changes) override;

 private:
  base::Error put(const base::Context& ctx, const model::ChangeSet& changes, bool snapshot);

  std::mutex mu;  // held for the conversion and all sends of one change set
  const SendFunc send;
};

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_STREAM_SINK_H_

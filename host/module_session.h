// The calls of a configured module that take model records rather than
// protocol messages: Configure from a host configuration entry, series
// queries, and the Run stream with the parts of each change set put back
// together.
//
//   grpc::Status st = host::Configure(*module, entry);
//   host::RunStream run(*module);
//   host::Received r;
//   while (run.Next(&r)) view.Apply(r.snapshot, r.changes);
//   grpc::Status end = run.Finish();
#ifndef TELDRIX_HOST_MODULE_SESSION_H_
#define TELDRIX_HOST_MODULE_SESSION_H_

#include <memory>
#include <vector>

#include <grpcpp/client_context.h>
#include <grpcpp/support/sync_stream.h>

#include "base/time.h"
#include "host/host_config.h"
#include "host/module_process.h"
#include "sdk/data/series.h"
#include "sdk/model/change_set.h"
#include "sdk/proto/modulev1.h"

namespace host {

// Configure with the entry's name, line and options tree, as the host sends
// them.
grpc::Status Configure(ModuleProcess& m, const ModuleEntry& entry, base::Duration timeout = 30 * base::kSecond);

grpc::Status QuerySeries(ModuleProcess& m, const data::SeriesQuery& query, std::vector<data::Series>* out,
                         base::Duration timeout = 30 * base::kSecond);

// One whole change set of a Run stream.
struct Received {
  bool snapshot = false;
  model::ChangeSet changes;
  int parts = 0;  // the stream messages it came in
};

// An open Run stream. Next and Finish belong to one thread; Cancel may come
// from any.
class RunStream {
 public:
  explicit RunStream(ModuleProcess& m);
  ~RunStream();
  RunStream(const RunStream&) = delete;
  RunStream& operator=(const RunStream&) = delete;

  // Blocks for the next whole change set; false when the stream has ended
  // (see Finish). A stream that ends inside a change set drops its parts.
  bool Next(Received* out);
  // Ends the stream from the host's side.
  void Cancel() { ctx_.TryCancel(); }
  // How the stream ended; call once, after Next returned false.
  grpc::Status Finish();

 private:
  grpc::ClientContext ctx_;
  std::unique_ptr<grpc::ClientReader<modulev1::RunResponse>> reader_;
  bool finished_ = false;
};

}  // namespace host

#endif  // TELDRIX_HOST_MODULE_SESSION_H_

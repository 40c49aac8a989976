/*
 * Translates between the host's own records and the protocol messages of the module service. The
 * two unary calls encode their input, set an absolute deadline and return the gRPC status
 * unchanged. RunStream reads without a deadline and joins continued messages until a change set is
 * whole; read until Next returns false, then call Finish once.
 */
#include "host/module_session.h"

#include <chrono>

#include "sdk/module/config.h"
#include "sdk/wire/host_side.h"

namespace host {
namespace {

std::chrono::system_clock::time_point after(base::Duration d) {
  return std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
}

}  // namespace

grpc::Status Configure(ModuleProcess& m, const ModuleEntry& entry, base::Duration timeout) {
  module::Config config;
  config.Name = entry.name;
  config.Line = entry.line;
  config.Options = entry.options;
  grpc::ClientContext ctx;
  ctx.set_deadline(after(timeout));
  modulev1::ConfigureResponse resp;
  return m.module_stub().Configure(&ctx, wire::EncodeConfig(config), &resp);
}

grpc::Status QuerySeries(ModuleProcess& m, const data::SeriesQuery& query, std::vector<data::Series>* out,
                         base::Duration timeout) {
  modulev1::QuerySeriesRequest req;
  *req.mutable_query() = wire::EncodeSeriesQuery(query);
  grpc::ClientContext ctx;
  ctx.set_deadline(after(timeout));
  modulev1::QuerySeriesResponse resp;
  grpc::Status status = m.module_stub().QuerySeries(&ctx, req, &resp);
  // Cleared before the status is looked at, so a failed query leaves no series from an earlier
  // one.
  out->clear();
  if (status.ok()) *out = wire::DecodeSeries(resp.series());
  return status;
}

RunStream::RunStream(ModuleProcess& m) : reader_(m.module_stub().Run(&ctx_, modulev1::RunRequest())) {}

RunStream::~RunStream() {
  if (!finished_) {
    // Without the cancel, the drain below would last as long as the module keeps streaming.
    ctx_.TryCancel();
    modulev1::RunResponse drop;
    while (reader_->Read(&drop)) {
    }
    reader_->Finish();
  }
}

bool RunStream::Next(Received* out) {
  modulev1::RunResponse part;
  modulev1::ChangeSet whole;
  int parts = 0;
  bool snapshot = false;
  while (reader_->Read(&part)) {
    // Only the first part's flag counts: three messages marked continued, continued and last give
    // one change set with `parts` 3.
    if (parts++ == 0) snapshot = part.snapshot();
    whole.MergeFrom(part.change_set());
    if (!part.continued()) {
      out->snapshot = snapshot;
      out->parts = parts;
      out->changes = wire::DecodeChangeSet(whole);
      return true;
    }
  }
  return false;
}

grpc::Status RunStream::Finish() {
  // Keeps the destructor from calling Finish a second time.
  finished_ = true;
  return reader_->Finish();
}

}  // namespace host

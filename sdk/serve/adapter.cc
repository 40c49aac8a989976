// The calls that convert between the protocol and the model: every request
// is decoded, the module is called inside the guard with a context that ends
// with the call, and the result is encoded; a module's error reaches the host
// only as a status, and whatever result came with it is dropped.
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sdk/module/module.h"
#include "sdk/serve/call_context.h"
#include "sdk/serve/guard.h"
#include "sdk/serve/server.h"
#include "sdk/serve/stream_sink.h"
#include "sdk/wire/decode.h"
#include "sdk/wire/encode.h"

namespace serve {

namespace {

template <typename Interface>
Interface* offers(module::Module& m) {
  return dynamic_cast<Interface*>(&m);
}

// The sending end of one subscription. The module may keep its callback
// past the end of Subscribe, so the writer is forgotten as the call returns
// and later batches go nowhere.
struct subscription {
  std::mutex mu;  // one batch at a time
  grpc::ServerWriter<modulev1::SubscribeResponse>* writer;
};

}  // namespace

grpc::Status server::Configure(grpc::ServerContext* ctx, const modulev1::ConfigureRequest* req,
                               modulev1::ConfigureResponse*) {
  module::Config config = wire::DecodeConfig(*req);
  callContext call(ctx);
  base::Error err = guard([&] { return m.Configure(call.ctx(), std::move(config)); });
  // Whatever the module's error says, the host was refused a configuration.
  if (err) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, err.Text());
  return grpc::Status::OK;
}

grpc::Status server::Run(grpc::ServerContext* ctx, const modulev1::RunRequest*,
                         grpc::ServerWriter<modulev1::RunResponse>* writer) {
  streamSink sink([writer](const modulev1::RunResponse& part) -> base::Error {
    if (!writer->Write(part)) return base::Error::New("the Run stream is closed");
    return base::Error();
  });
  callContext call(ctx);
  return failed(guard([&] { return m.Run(call.ctx(), sink); }));
}

grpc::Status server::Discover(grpc::ServerContext* ctx, const modulev1::DiscoverRequest*,
                              modulev1::DiscoverResponse* resp) {
  module::Discoverer* d = offers<module::Discoverer>(m);
  if (d == nullptr) return refuse("discovery");
  model::ChangeSet changes;
  callContext call(ctx);
  base::Error err = guard([&] { return d->Discover(call.ctx(), &changes); });
  if (err) return failed(err);
  *resp->mutable_change_set() = wire::EncodeChangeSet(&changes);
  return grpc::Status::OK;
}

grpc::Status server::Metrics(grpc::ServerContext*, const modulev1::MetricsRequest*, modulev1::MetricsResponse* resp) {
  module::SeriesQuerier* q = offers<module::SeriesQuerier>(m);
  if (q == nullptr) return refuse("series queries");
  std::vector<module::Metric> metrics;
  base::Error err = guard([&] {
    metrics = q->Metrics();
    return base::Error();
  });
  if (err) return failed(err);
  *resp->mutable_metrics() = wire::EncodeMetrics(metrics);
  return grpc::Status::OK;
}

grpc::Status server::QuerySeries(grpc::ServerContext* ctx, const modulev1::QuerySeriesRequest* req,
                                 modulev1::QuerySeriesResponse* resp) {
  module::SeriesQuerier* q = offers<module::SeriesQuerier>(m);
  if (q == nullptr) return refuse("series queries");
  data::SeriesQuery query = wire::DecodeSeriesQuery(req->has_query() ? &req->query() : nullptr);
  std::vector<data::Series> series;
  callContext call(ctx);
  base::Error err = guard([&] { return q->QuerySeries(call.ctx(), query, &series); });
  if (err) return failed(err);
  *resp->mutable_series() = wire::EncodeSeries(series);
  return grpc::Status::OK;
}

grpc::Status server::QueryEvents(grpc::ServerContext* ctx, const modulev1::QueryEventsRequest* req,
                                 modulev1::QueryEventsResponse* resp) {
  module::EventQuerier* q = offers<module::EventQuerier>(m);
  if (q == nullptr) return refuse("event queries");
  module::EventQuery query = wire::DecodeEventQuery(req->has_query() ? &req->query() : nullptr);
  std::vector<model::Event> events;
  callContext call(ctx);
  base::Error err = guard([&] { return q->QueryEvents(call.ctx(), query, &events); });
  if (err) return failed(err);
  *resp->mutable_events() = wire::EncodeEvents(events);
  return grpc::Status::OK;
}

grpc::Status server::Subscribe(grpc::ServerContext* ctx, const modulev1::SubscribeRequest* req,
                               grpc::ServerWriter<modulev1::SubscribeResponse>* writer) {
  module::Subscriber* s = offers<module::Subscriber>(m);
  if (s == nullptr) return refuse("subscriptions");
  data::SeriesQuery query = wire::DecodeSeriesQuery(req->has_query() ? &req->query() : nullptr);
  auto sub = std::make_shared<subscription>();
  sub->writer = writer;
  module::SeriesCallback updates = [sub](std::vector<data::Series> batch) {
    std::lock_guard<std::mutex> lock(sub->mu);
    if (sub->writer == nullptr) return;
    modulev1::SubscribeResponse resp;
    *resp.mutable_series() = wire::EncodeSeries(batch);
    // A batch the host can no longer receive is dropped; the subscription
    // ends with the call's context, which the module watches.
    sub->writer->Write(resp);
  };
  base::Error err;
  {
    callContext call(ctx);
    err = guard([&] { return s->Subscribe(call.ctx(), query, updates); });
  }
  {
    std::lock_guard<std::mutex> lock(sub->mu);
    sub->writer = nullptr;
  }
  return failed(err);
}

grpc::Status server::Search(grpc::ServerContext* ctx, const modulev1::SearchRequest* req,
                            modulev1::SearchResponse* resp) {
  module::Searcher* s = offers<module::Searcher>(m);
  if (s == nullptr) return refuse("search");
  std::vector<model::EntityRef> refs;
  callContext call(ctx);
  base::Error err = guard([&] { return s->Search(call.ctx(), req->text(), req->limit(), &refs); });
  if (err) return failed(err);
  *resp->mutable_refs() = wire::EncodeRefs(refs);
  return grpc::Status::OK;
}

grpc::Status server::Actions(grpc::ServerContext*, const modulev1::ActionsRequest*, modulev1::ActionsResponse* resp) {
  module::Actor* a = offers<module::Actor>(m);
  if (a == nullptr) return refuse("actions");
  std::vector<module::Action> actions;
  base::Error err = guard([&] {
    actions = a->Actions();
    return base::Error();
  });
  if (err) return failed(err);
  *resp->mutable_actions() = wire::EncodeActions(actions);
  return grpc::Status::OK;
}

grpc::Status server::Do(grpc::ServerContext* ctx, const modulev1::DoRequest* req, modulev1::DoResponse* resp) {
  module::Actor* a = offers<module::Actor>(m);
  if (a == nullptr) return refuse("actions");
  module::ActionRequest request = wire::DecodeActionRequest(req);
  module::ActionResult result;
  callContext call(ctx);
  base::Error err = guard([&] { return a->Do(call.ctx(), request, &result); });
  if (err) return failed(err);
  resp->set_message(result.Message);
  return grpc::Status::OK;
}

}  // namespace serve

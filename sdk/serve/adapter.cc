// The capability calls. Each first tests the capability the call needs and
// refuses at once, without touching the module, when the module lacks it.
// Where the module has the capability, the call is not served yet and falls
// through to the generated base (UNIMPLEMENTED): serving it needs the
// conversions between model records and messages, which are still to come.
#include "sdk/module/module.h"
#include "sdk/serve/guard.h"
#include "sdk/serve/server.h"

namespace serve {

namespace {

template <typename Interface>
bool offers(module::Module& m) {
  return dynamic_cast<Interface*>(&m) != nullptr;
}

}  // namespace

grpc::Status server::Discover(grpc::ServerContext* ctx, const modulev1::DiscoverRequest* req,
                              modulev1::DiscoverResponse* resp) {
  if (!offers<module::Discoverer>(m)) return refuse("discovery");
  return Service::Discover(ctx, req, resp);
}

grpc::Status server::Metrics(grpc::ServerContext* ctx, const modulev1::MetricsRequest* req,
                             modulev1::MetricsResponse* resp) {
  if (!offers<module::SeriesQuerier>(m)) return refuse("series queries");
  return Service::Metrics(ctx, req, resp);
}

grpc::Status server::QuerySeries(grpc::ServerContext* ctx, const modulev1::QuerySeriesRequest* req,
                                 modulev1::QuerySeriesResponse* resp) {
  if (!offers<module::SeriesQuerier>(m)) return refuse("series queries");
  return Service::QuerySeries(ctx, req, resp);
}

grpc::Status server::QueryEvents(grpc::ServerContext* ctx, const modulev1::QueryEventsRequest* req,
                                 modulev1::QueryEventsResponse* resp) {
  if (!offers<module::EventQuerier>(m)) return refuse("event queries");
  return Service::QueryEvents(ctx, req, resp);
}

grpc::Status server::Subscribe(grpc::ServerContext* ctx, const modulev1::SubscribeRequest* req,
                               grpc::ServerWriter<modulev1::SubscribeResponse>* writer) {
  if (!offers<module::Subscriber>(m)) return refuse("subscriptions");
  return Service::Subscribe(ctx, req, writer);
}

grpc::Status server::Search(grpc::ServerContext* ctx, const modulev1::SearchRequest* req,
                            modulev1::SearchResponse* resp) {
  if (!offers<module::Searcher>(m)) return refuse("search");
  return Service::Search(ctx, req, resp);
}

grpc::Status server::Actions(grpc::ServerContext* ctx, const modulev1::ActionsRequest* req,
                             modulev1::ActionsResponse* resp) {
  if (!offers<module::Actor>(m)) return refuse("actions");
  return Service::Actions(ctx, req, resp);
}

grpc::Status server::Do(grpc::ServerContext* ctx, const modulev1::DoRequest* req, modulev1::DoResponse* resp) {
  if (!offers<module::Actor>(m)) return refuse("actions");
  return Service::Do(ctx, req, resp);
}

}  // namespace serve

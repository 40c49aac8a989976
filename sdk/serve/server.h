// The module service around one module: every call goes through a capability
// test, the guard and the error mapping of guard.h.
#ifndef TELDRIX_SDK_SERVE_SERVER_H_
#define TELDRIX_SDK_SERVE_SERVER_H_

#include <memory>

#include "sdk/module/module.h"
#include "sdk/proto/modulev1.h"

namespace serve {

// Keeps no state beyond the module, and adds no lock around it: calls reach
// the module concurrently, as the module contract expects. A call the server
// does not override answers UNIMPLEMENTED through the generated base.
class server final : public modulev1::ModuleService::Service {
 public:
  explicit server(module::Module& module) : m(module) {}

  // server.cc: the calls that need nothing but the module contract.

  // The module's information and capabilities; never an error status.
  grpc::Status Info(grpc::ServerContext* ctx, const modulev1::InfoRequest* req, modulev1::InfoResponse* resp) override;
  // The module's health record; a failure escaping the module becomes the
  // record's error ("panic: ..."), never an error status.
  grpc::Status Health(grpc::ServerContext* ctx, const modulev1::HealthRequest* req,
                      modulev1::HealthResponse* resp) override;

  // adapter.cc: the calls that convert requests and results. A call that
  // needs a capability refuses at once, without touching the module, when
  // the module lacks it. The module runs inside the guard, and its errors go
  // through failed(), except Configure's, which are always
  // INVALID_ARGUMENT.
  grpc::Status Configure(grpc::ServerContext* ctx, const modulev1::ConfigureRequest* req,
                         modulev1::ConfigureResponse* resp) override;
  // Streams what the module hands its sink until the module's Run returns;
  // the module's context ends when the host cancels the call.
  grpc::Status Run(grpc::ServerContext* ctx, const modulev1::RunRequest* req,
                   grpc::ServerWriter<modulev1::RunResponse>* writer) override;
  grpc::Status Discover(grpc::ServerContext* ctx, const modulev1::DiscoverRequest* req,
                        modulev1::DiscoverResponse* resp) override;
  grpc::Status Metrics(grpc::ServerContext* ctx, const modulev1::MetricsRequest* req,
                       modulev1::MetricsResponse* resp) override;
  grpc::Status QuerySeries(grpc::ServerContext* ctx, const modulev1::QuerySeriesRequest* req,
                           modulev1::QuerySeriesResponse* resp) override;
  grpc::Status QueryEvents(grpc::ServerContext* ctx, const modulev1::QueryEventsRequest* req,
                           modulev1::QueryEventsResponse* resp) override;
  grpc::Status Subscribe(grpc::ServerContext* ctx, const modulev1::SubscribeRequest* req,
                         grpc::ServerWriter<modulev1::SubscribeResponse>* writer) override;
  grpc::Status Search(grpc::ServerContext* ctx, const modulev1::SearchRequest* req,
                      modulev1::SearchResponse* resp) override;
  grpc::Status Actions(grpc::ServerContext* ctx, const modulev1::ActionsRequest* req,
                       modulev1::ActionsResponse* resp) override;
  grpc::Status Do(grpc::ServerContext* ctx, const modulev1::DoRequest* req, modulev1::DoResponse* resp) override;

 private:
  module::Module& m;
};

// A server around `m`, which must outlive it.
std::shared_ptr<server> NewServer(module::Module& m);

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_SERVER_H_

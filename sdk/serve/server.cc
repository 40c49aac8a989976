/*
 * Answers the Info and Health calls from the module contract alone, encoding what the module
 * returns and finishing with OK even when Health fails.
 */
#include "sdk/serve/server.h"

#include "sdk/module/capabilities.h"
#include "sdk/serve/guard.h"
#include "sdk/wire/frame.h"

namespace serve {

std::shared_ptr<server> NewServer(module::Module& m) { return std::make_shared<server>(m); }

grpc::Status server::Info(grpc::ServerContext*, const modulev1::InfoRequest*, modulev1::InfoResponse* resp) {
  *resp = wire::EncodeInfo(m.Info(), module::Capabilities(&m));
  return grpc::Status::OK;
}

grpc::Status server::Health(grpc::ServerContext*, const modulev1::HealthRequest*, modulev1::HealthResponse* resp) {
  data::Health health;
  base::Error failure = guard([&] {
    health = m.Health();
    return base::Error();
  });
  if (failure) {
    // Starts from a fresh record so that the answer carries the failure and nothing else.
    health = data::Health{};
    health.Err = failure;
  }
  *resp = wire::EncodeHealth(health);
  return grpc::Status::OK;
}

}  // namespace serve

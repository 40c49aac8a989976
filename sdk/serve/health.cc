/*
 * Keeps a serving status per service name and answers health queries from it. One mutex guards the
 * statuses and the shutdown flag, and one condition variable wakes the streaming calls whenever
 * either changes. Each stream then looks up its own service again and sends only a status that
 * differs from the last one it sent.
 */
#include "sdk/serve/health.h"

#include "sdk/serve/call_context.h"

namespace serve {

using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;

void HealthService::SetServingStatus(const std::string& service, ServingStatus status) {
  std::lock_guard<std::mutex> lock(mu_);
  statuses_[service] = status;
  changed_.notify_all();
}

void HealthService::Shutdown() {
  std::lock_guard<std::mutex> lock(mu_);
  shutdown_ = true;
  changed_.notify_all();
}

grpc::Status HealthService::Check(grpc::ServerContext*, const HealthCheckRequest* req, HealthCheckResponse* resp) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = statuses_.find(req->service());
  // A single check fails for an unknown name, whereas Watch reports SERVICE_UNKNOWN and keeps
  // waiting, as the service may be set later.
  if (it == statuses_.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
  resp->set_status(it->second);
  return grpc::Status::OK;
}

grpc::Status HealthService::List(grpc::ServerContext*, const grpc::health::v1::HealthListRequest*,
                                 grpc::health::v1::HealthListResponse* resp) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [service, status] : statuses_) {
    (*resp->mutable_statuses())[service].set_status(status);
  }
  return grpc::Status::OK;
}

grpc::Status HealthService::Watch(grpc::ServerContext* ctx, const HealthCheckRequest* req,
                                  grpc::ServerWriter<HealthCheckResponse>* writer) {
  callContext call(ctx);
  // Declared before the lock, so on return the mutex is released before this object is destroyed.
  wakeOnDone wake(call.ctx(), mu_, changed_);
  std::unique_lock<std::mutex> lock(mu_);
  // Needed because a service whose real status is UNKNOWN equals the initial `last` and would
  // otherwise get no first message.
  bool first = true;
  ServingStatus last = HealthCheckResponse::UNKNOWN;
  while (!shutdown_ && !call.ctx().Done()) {
    auto it = statuses_.find(req->service());
    ServingStatus now = it == statuses_.end() ? HealthCheckResponse::SERVICE_UNKNOWN : it->second;
    if (first || now != last) {
      HealthCheckResponse resp;
      resp.set_status(now);
      // Writing can block on a slow client; holding the mutex meanwhile would stall
      // SetServingStatus and the other calls.
      lock.unlock();
      bool sent = writer->Write(resp);
      lock.lock();
      if (!sent) break;
      first = false;
      last = now;
      continue;  // the status may have changed while this one was sent
    }
    changed_.wait(lock);
  }
  return grpc::Status::OK;
}

}  // namespace serve

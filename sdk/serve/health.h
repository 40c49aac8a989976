// The standard gRPC health checking service, with List.
#ifndef TELDRIX_SDK_SERVE_HEALTH_H_
#define TELDRIX_SDK_SERVE_HEALTH_H_

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "grpc/health/v1/health.grpc.pb.h"

namespace serve {

class HealthService final : public grpc::health::v1::Health::Service {
 public:
  using ServingStatus = grpc::health::v1::HealthCheckResponse::ServingStatus;

  HealthService() = default;

  void SetServingStatus(const std::string& service, ServingStatus status);

  // Ends every Watch stream; the server is going away.
  void Shutdown();

  // NOT_FOUND for a service the server does not know.
  grpc::Status Check(grpc::ServerContext* ctx, const grpc::health::v1::HealthCheckRequest* req,
                     grpc::health::v1::HealthCheckResponse* resp) override;
  grpc::Status List(grpc::ServerContext* ctx, const grpc::health::v1::HealthListRequest* req,
                    grpc::health::v1::HealthListResponse* resp) override;
  // Sends the current status (SERVICE_UNKNOWN for an unknown service) and
  // then each change, until the call ends.
  grpc::Status Watch(grpc::ServerContext* ctx, const grpc::health::v1::HealthCheckRequest* req,
                     grpc::ServerWriter<grpc::health::v1::HealthCheckResponse>* writer) override;

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, ServingStatus> statuses_;
  bool shutdown_ = false;
};

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_HEALTH_H_

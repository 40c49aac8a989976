// The controller through which the host stops the plug-in process.
#ifndef TELDRIX_SDK_SERVE_CONTROLLER_H_
#define TELDRIX_SDK_SERVE_CONTROLLER_H_

#include <functional>

#include "plugin/grpc_controller.grpc.pb.h"

namespace serve {

class ControllerService final : public plugin::GRPCController::Service {
 public:
  // `shutdown` asks the serving loop to stop the server; it must not block,
  // because the server cannot stop while this very call is in flight.
  explicit ControllerService(std::function<void()> shutdown) : shutdown_(std::move(shutdown)) {}

  grpc::Status Shutdown(grpc::ServerContext* ctx, const plugin::Empty* req, plugin::Empty* resp) override;

 private:
  std::function<void()> shutdown_;
};

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_CONTROLLER_H_

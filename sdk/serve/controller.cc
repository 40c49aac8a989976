#include "sdk/serve/controller.h"

namespace serve {

grpc::Status ControllerService::Shutdown(grpc::ServerContext*, const plugin::Empty*, plugin::Empty*) {
  shutdown_();
  return grpc::Status::OK;
}

}  // namespace serve

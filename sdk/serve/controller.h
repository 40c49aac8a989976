// The controller through which the host stops the plug-in process.
#ifndef TELDRIX_SDK_SERVE_CONTROLLER_H_
#define TELDRIX_SDK_SERVE_CONTROLLER_H_

#include <condition_variable>
#include <functional>
#include <mutex>

#include "base/time.h"
#include "plugin/grpc_controller.grpc.pb.h"

namespace serve {

class ControllerService final : public plugin::GRPCController::Service {
 public:
  // `shutdown` asks the serving loop to stop the server; it must not block,
  // because the server cannot stop while this very call is in flight.
  explicit ControllerService(std::function<void()> shutdown) : shutdown_(std::move(shutdown)) {}

  grpc::Status Shutdown(grpc::ServerContext* ctx, const plugin::Empty* req, plugin::Empty* resp) override;

  // Makes the RPC framework report the end of every call of the process's
  // servers, so that WaitAnswered can tell when the answer to Shutdown has
  // been written to its connection. Call once, before the process makes
  // any server.
  static void TrackAnswers();

  // Waits at most `timeout` until the answer to a Shutdown call has been
  // written to its connection (only after TrackAnswers); false when it has
  // not been by then.
  bool WaitAnswered(base::Duration timeout);

 private:
  void answered();

  std::function<void()> shutdown_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool answered_ = false;
};

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_CONTROLLER_H_

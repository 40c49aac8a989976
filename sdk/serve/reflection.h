// Server reflection, in both versions of the standard protocol
// (grpc.reflection.v1alpha and grpc.reflection.v1), over every protocol
// descriptor compiled into the process. v1alpha is the RPC framework's own
// service; v1 answers from the same descriptors with the v1 messages.
#ifndef TELDRIX_SDK_SERVE_REFLECTION_H_
#define TELDRIX_SDK_SERVE_REFLECTION_H_

#include <string>
#include <vector>

#include <grpcpp/server_builder.h>

#include "grpc/reflection/v1/reflection.grpc.pb.h"

namespace serve {

// Registers both reflection services on the server being built. They
// register when the server is built, after the services added directly, and
// list every service of the server, themselves included. (Any server built
// in a process that links this serves v1alpha, as the framework's
// reflection library arranges.)
void AddReflection(grpc::ServerBuilder& builder);

class ReflectionV1Service final : public grpc::reflection::v1::ServerReflection::Service {
 public:
  // The services ListServices names; set before the server starts.
  void SetServiceList(const std::vector<std::string>* services) { services_ = services; }

  grpc::Status ServerReflectionInfo(
      grpc::ServerContext* ctx,
      grpc::ServerReaderWriter<grpc::reflection::v1::ServerReflectionResponse,
                               grpc::reflection::v1::ServerReflectionRequest>* stream) override;

 private:
  const std::vector<std::string>* services_ = nullptr;
};

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_REFLECTION_H_

// The plug-in set a module process offers the host: one plug-in, "module",
// serving the module service.
#ifndef TELDRIX_SDK_SERVE_PLUGIN_H_
#define TELDRIX_SDK_SERVE_PLUGIN_H_

#include <map>
#include <memory>
#include <string>

#include <grpcpp/channel.h>
#include <grpcpp/server_builder.h>

#include "base/context.h"
#include "base/error.h"
#include "sdk/proto/modulev1.h"

namespace serve {

// The host's connection broker. Modules never offer or take brokered
// connections, so the plug-in hooks receive it and ignore it.
class GRPCBroker;

struct Plugin {
  // The module service implementation: the server around the module.
  std::shared_ptr<modulev1::ModuleService::Service> Impl;

  // Registers Impl on the RPC server being built.
  base::Error GRPCServer(GRPCBroker* broker, grpc::ServerBuilder* server) const;

  // A client of the module service over `conn`, for hosts built on this kit.
  std::unique_ptr<modulev1::ModuleService::Stub> GRPCClient(const base::Context& ctx, GRPCBroker* broker,
                                                            const std::shared_ptr<grpc::ChannelInterface>& conn) const;

  // The hooks of the plug-in protocol's older, non-gRPC transport: always an
  // error, since the handshake always announces gRPC.
  base::Error Server(GRPCBroker* broker) const;
  base::Error Client(GRPCBroker* broker) const;
};

// Plug-ins by name.
using PluginSet = std::map<std::string, Plugin>;

// The name under which the module plug-in is offered.
inline constexpr char kModulePluginName[] = "module";

// The set with the single entry "module" whose Impl is `impl`.
PluginSet Plugins(std::shared_ptr<modulev1::ModuleService::Service> impl);

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_PLUGIN_H_

/*
 * Ties one module service implementation to gRPC: registered on a server builder, or reached
 * through a stub over a channel.
 */
#include "sdk/serve/plugin.h"

namespace serve {

namespace {
const base::Error kNotSupported = base::Error::New("the net/rpc plug-in protocol is not supported");
}  // namespace

base::Error Plugin::GRPCServer(GRPCBroker*, grpc::ServerBuilder* server) const {
  // The builder keeps only this raw pointer, so some owner of Impl must outlive the server.
  server->RegisterService(Impl.get());
  return {};
}

std::unique_ptr<modulev1::ModuleService::Stub> Plugin::GRPCClient(
    const base::Context&, GRPCBroker*, const std::shared_ptr<grpc::ChannelInterface>& conn) const {
  return modulev1::ModuleService::NewStub(conn);
}

base::Error Plugin::Server(GRPCBroker*) const { return kNotSupported; }
base::Error Plugin::Client(GRPCBroker*) const { return kNotSupported; }

PluginSet Plugins(std::shared_ptr<modulev1::ModuleService::Service> impl) {
  PluginSet set;
  // Copies of the set share this one implementation through the shared pointer.
  set.emplace(kModulePluginName, Plugin{std::move(impl)});
  return set;
}

}  // namespace serve

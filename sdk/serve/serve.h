// The serving entry: makes the process a plug-in that serves one module to
// the host that started it.
//
//   int main() {
//     kafka::Module m;
//     serve::Main(m);
//   }
#ifndef TELDRIX_SDK_SERVE_SERVE_H_
#define TELDRIX_SDK_SERVE_SERVE_H_

#include <functional>

#include <grpcpp/server_builder.h>

#include "sdk/module/module.h"
#include "sdk/serve/handshake.h"
#include "sdk/serve/log.h"
#include "sdk/serve/plugin.h"

namespace serve {

// Serves `m` until the host calls the controller's Shutdown (or the server
// stops otherwise), then returns; the caller then exits with status 0. Never
// reports an error. On the way it may end the process itself: with status 1
// when the process was not started by a host, with status 0 at once when its
// parent process changes.
void Main(module::Module& m);

// The settings of the RPC server besides its services and listener: a
// received message may be at most 4 MiB, a sent one at most 2 GiB - 1.
void DefaultGRPCServer(grpc::ServerBuilder& builder);

// What the plug-in serving layer needs.
struct ServeConfig {
  Handshake handshake;
  PluginSet plugins;
  std::function<void(grpc::ServerBuilder&)> grpc_server = DefaultGRPCServer;
  // Must live as long as the process: threads of the serving side that
  // never end (the stdio copiers, the interrupt thread) log through it.
  Logger* logger = nullptr;
};

// Performs the handshake with the host and serves the plug-ins: checks the
// cookie, chooses the protocol version, listens on a loopback port of the
// host's range, sets up mutual TLS when the host asks for it, registers the
// services, writes the handshake line and serves until Shutdown. Returns when
// serving has ended, also when it could not start (after logging why).
void Serve(const ServeConfig& config);

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_SERVE_H_

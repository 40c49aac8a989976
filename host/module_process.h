// A module executable started and driven by this host: the child process,
// the checked handshake, and a gRPC connection with typed calls of the module
// service, the health service and the controller.
//
//   host::StartOptions options;
//   options.path = "/usr/lib/teldrix/teldrix-kafka";
//   std::unique_ptr<host::ModuleProcess> module;
//   if (base::Error err = host::ModuleProcess::Start(options, &module)) ...
//   modulev1::InfoResponse info;
//   grpc::Status status = module->Info(&info);
//   module->Shutdown();
#ifndef TELDRIX_HOST_MODULE_PROCESS_H_
#define TELDRIX_HOST_MODULE_PROCESS_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/channel.h>

#include "base/error.h"
#include "base/time.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "host/handshake.h"
#include "host/mux_client.h"
#include "host/process.h"
#include "host/stdio_client.h"
#include "plugin/grpc_controller.grpc.pb.h"
#include "plugin/grpc_stdio.pb.h"
#include "sdk/proto/modulev1.h"

namespace host {

struct StartOptions {
  std::string path;  // the module executable
  std::vector<std::string> args;
  // Mutual TLS: the host generates a client certificate, hands it to the
  // module and trusts only the certificate the module answers with.
  bool tls = true;
  std::vector<int> versions = {1};  // application protocol versions accepted
  // The port range handed to the module; unset leaves the choice to it.
  std::optional<int> min_port;
  std::optional<int> max_port;
  // Further environment settings, applied last (for tests and debugging).
  std::map<std::string, std::string> env;
  // How long the module may take to answer with its handshake line.
  base::Duration handshake_timeout = 10 * base::kSecond;
  // How long each call may take.
  base::Duration call_timeout = 30 * base::kSecond;
  // Receives what the module writes to its standard error; null keeps it
  // only in Stderr().
  std::function<void(std::string_view)> on_stderr;
  // Asks the module to multiplex (PLUGIN_MULTIPLEX_GRPC=true): the host then
  // makes one TCP connection and runs each channel over a stream of it.
  bool multiplex = false;
  // Receives what the module writes to its standard output and standard
  // error after the handshake, forwarded through the stdio service; null
  // keeps it only in Forwarded().
  std::function<void(const plugin::StdioData&)> on_stdio;
};

class ModuleProcess {
 public:
  ~ModuleProcess();  // kills the child if it still runs
  ModuleProcess(const ModuleProcess&) = delete;
  ModuleProcess& operator=(const ModuleProcess&) = delete;

  // Starts the module, reads and checks its handshake line and connects.
  // On failure the child is killed and the error says what the module wrote
  // to its standard error.
  static base::Error Start(const StartOptions& options, std::unique_ptr<ModuleProcess>* out);

  const HandshakeReply& handshake() const { return handshake_; }
  const std::string& handshake_line() const { return handshake_line_; }
  std::shared_ptr<grpc::Channel> channel() const { return channel_; }
  // A further channel to the module: over a new stream when multiplexing,
  // otherwise the one channel.
  base::Error OpenChannel(std::shared_ptr<grpc::Channel>* out);
  // The multiplexed connection; null without multiplexing.
  MuxClient* mux() const { return mux_.get(); }
  // The client certificate offered to the module (PEM); empty without TLS.
  const std::string& client_cert_pem() const { return client_cert_pem_; }
  int64_t pid() const { return process_->pid(); }

  // The module service.
  grpc::Status Info(modulev1::InfoResponse* resp);
  grpc::Status Health(modulev1::HealthResponse* resp);
  grpc::Status Discover(modulev1::DiscoverResponse* resp);
  grpc::Status Metrics(modulev1::MetricsResponse* resp);
  modulev1::ModuleService::Stub& module_stub() { return *module_; }

  // The health service: the serving status of `service` ("" for the whole
  // server).
  grpc::Status Check(const std::string& service, grpc::health::v1::HealthCheckResponse* resp);

  // Asks the module to stop, then waits at most `timeout` for it to end.
  // Fails when it does not end in time (the child is then killed).
  base::Error Shutdown(base::Duration timeout, ExitStatus* status);

  std::optional<ExitStatus> Wait(base::Duration timeout) { return process_->Wait(timeout); }
  void Kill() { process_->Kill(); }

  // Everything the module wrote to standard output (the handshake line
  // included) and to standard error so far.
  std::string Stdout() const;
  std::string Stderr() const;
  // What the stdio service forwarded so far on `channel` (STDOUT or STDERR).
  std::string Forwarded(plugin::StdioData::Channel channel) const;

 private:
  ModuleProcess() = default;
  std::unique_ptr<grpc::ClientContext> callContext() const;

  StartOptions options_;
  std::unique_ptr<Process> process_;
  HandshakeReply handshake_;
  std::string handshake_line_;
  std::string client_cert_pem_;
  std::unique_ptr<MuxClient> mux_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<StdioReader> stdio_;
  std::unique_ptr<modulev1::ModuleService::Stub> module_;
  std::unique_ptr<grpc::health::v1::Health::Stub> health_;
  std::unique_ptr<plugin::GRPCController::Stub> controller_;

  mutable std::mutex mu_;
  std::string stdout_;
  std::string stderr_;
  std::string forwarded_out_;
  std::string forwarded_err_;
};

}  // namespace host

#endif  // TELDRIX_HOST_MODULE_PROCESS_H_

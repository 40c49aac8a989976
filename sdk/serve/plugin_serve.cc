// The plug-in serving layer: the host's handshake and the serving loop.
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <grpc/grpc.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>

#include "base/format.h"
#include "sdk/serve/cert.h"
#include "sdk/serve/controller.h"
#include "sdk/serve/health.h"
#include "sdk/serve/platform.h"
#include "sdk/serve/serve.h"

namespace serve {

namespace {

constexpr int kMaxReceiveMessageSize = 4 * 1024 * 1024;

// How long stopping the server may take before the process ends anyway: a
// call stuck in a module must not keep a process alive that the host asked
// to stop.
constexpr std::chrono::seconds kStopGrace(5);

const char* env(std::string_view name) { return std::getenv(std::string(name).c_str()); }

std::string_view envText(std::string_view name) {
  const char* value = env(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

// The controller's request to stop, handed to the serving loop.
class StopRequest {
 public:
  void Notify() {
    std::lock_guard<std::mutex> lock(mu_);
    requested_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return requested_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool requested_ = false;
};

// The first port from `from` up to the range's maximum that can be bound
// now, or -1. Ports the system cannot have are skipped rather than tried.
int64_t nextFreePort(const PortRange& range, int64_t from) {
  for (int64_t port = std::max<int64_t>(from, 0); port <= std::min<int64_t>(range.max, 65535); ++port) {
    if (LoopbackPortFree(port)) return port;
  }
  return -1;
}

const char kCouldNotBind[] = "couldn't bind plugin TCP listener";

}  // namespace

void DefaultGRPCServer(grpc::ServerBuilder& builder) {
  builder.SetMaxReceiveMessageSize(kMaxReceiveMessageSize);
  builder.SetMaxSendMessageSize(std::numeric_limits<int32_t>::max());
}

void Serve(const ServeConfig& config) {
  Logger& log = *config.logger;

  // Cookie: a process started by hand refuses to run.
  if (!CookieMatches(config.handshake, env(config.handshake.MagicCookieKey))) {
    WriteAll(kStandardError, kNotAPluginMessage);
    ExitNow(1);
  }

  // Version: the host decides whether it accepts the one version offered.
  std::vector<std::string> invalid;
  ParseProtocolVersions(envText(kEnvProtocolVersions), &invalid);
  for (const std::string& entry : invalid) {
    WriteAll(kStandardError, fmt::format("server sent invalid plugin version {}", base::Quote(entry)));
  }
  const uint32_t app_version = config.handshake.ProtocolVersion;

  // Listener. The RPC framework binds its listener itself and takes only an
  // address, so the range is searched with a probe socket first; the port
  // found is then given to the framework, and should another process take
  // it in between, the search goes on from the next port.
  PortRange range;
  if (base::Error err = ParsePortRange(env(kEnvMinPort), env(kEnvMaxPort), &range)) {
    log.Error("plugin init error", {{"error", err.Text()}});
    return;
  }
  int64_t port = nextFreePort(range, range.min);
  if (port < 0) {
    log.Error("plugin init error", {{"error", kCouldNotBind}});
    return;
  }

  // Automatic mutual TLS.
  std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
  std::string server_cert;
  if (std::string_view client_cert = envText(kEnvClientCert); !client_cert.empty()) {
    std::string pool;
    if (ParseCertificatePool(client_cert, &pool) == 0) {
      log.Error("client cert provided but failed to parse", {{"cert", std::string(client_cert)}});
    }
    Certificate cert;
    if (base::Error err = GenerateCertificate(&cert)) {
      log.Error("failed to generate server certificate", {{"error", err.Text()}});
      ExitNow(1);
    }
    if (base::Error err = CheckKeyPair(cert.cert_pem, cert.key_pem)) {
      log.Error("failed to parse server certificate", {{"error", err.Text()}});
      ExitNow(1);
    }
    // Client certificates are required and verified against the pool, which
    // is also the only set of trusted roots. The framework offers no minimum
    // protocol version setting here; its TLS layer refuses anything older
    // than TLS 1.2 by itself.
    grpc::SslServerCredentialsOptions options(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    options.pem_root_certs = pool;
    options.pem_key_cert_pairs.push_back({cert.key_pem, cert.cert_pem});
    credentials = grpc::SslServerCredentials(options);
    server_cert = Base64NoPad(cert.cert_der);
  }

  // Standard streams: the pipes that will carry standard output and standard
  // error to the stdio service are made here (not yet: the stdio service is
  // still to come).

  // Multiplexing: the handshake line announces it whenever the host set the
  // variable; serving multiplexed streams is still to come.
  const bool multiplex_field = !envText(kEnvMultiplexGRPC).empty();

  // Services, in the order the host expects them.
  HealthService health;
  health.SetServingStatus("", grpc::health::v1::HealthCheckResponse::SERVING);
  health.SetServingStatus("plugin", grpc::health::v1::HealthCheckResponse::SERVING);
  StopRequest stop;
  ControllerService controller([&stop] { stop.Notify(); });

  std::unique_ptr<grpc::Server> server;
  int bound_port = 0;
  while (true) {
    grpc::ServerBuilder builder;
    config.grpc_server(builder);
    // The framework would otherwise share a port with any listener of the
    // same user that allows it, and split the host's connections with it.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    builder.AddListeningPort(fmt::format("127.0.0.1:{}", port), credentials, &bound_port);
    builder.RegisterService(&health);
    // Server reflection (v1alpha, then v1) registers here.
    // The connection broker registers here.
    builder.RegisterService(&controller);
    // The stdio service registers here.
    for (const auto& [name, plugin] : config.plugins) plugin.GRPCServer(nullptr, &builder);
    server = builder.BuildAndStart();
    if (server) break;
    port = nextFreePort(range, port + 1);
    if (port < 0) {
      log.Error("plugin init error", {{"error", kCouldNotBind}});
      return;
    }
  }

  HandshakeLine line;
  line.core_version = kCoreProtocolVersion;
  line.app_version = int(app_version);
  line.address = fmt::format("127.0.0.1:{}", bound_port);
  line.server_cert = server_cert;
  line.multiplex_field = multiplex_field;
  WriteAll(kStandardOutput, FormatHandshakeLine(line));

  // Redirection of standard output and standard error into the stdio
  // service, and ignoring the interrupt signal, happen here (still to come).

  // Serve until the controller's Shutdown; then stop at once, cancelling the
  // calls in flight.
  stop.Wait();
  std::thread([] {
    std::this_thread::sleep_for(kStopGrace);
    ExitNow(0);
  }).detach();
  health.Shutdown();
  server->Shutdown(std::chrono::system_clock::now());
  server->Wait();
}

}  // namespace serve

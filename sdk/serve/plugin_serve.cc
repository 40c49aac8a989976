// The plug-in serving layer: the host's handshake and the serving loop.
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <grpc/grpc.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>

#include "base/format.h"
#include "sdk/serve/broker.h"
#include "sdk/serve/cert.h"
#include "sdk/serve/controller.h"
#include "sdk/serve/health.h"
#include "sdk/serve/interrupt.h"
#include "sdk/serve/mux_server.h"
#include "sdk/serve/mux_tls.h"
#include "sdk/serve/platform.h"
#include "sdk/serve/reflection.h"
#include "sdk/serve/serve.h"
#include "sdk/serve/stdio.h"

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

// How long the host has to make its one connection when it asked for
// multiplexing.
constexpr std::chrono::seconds kMuxConnectTimeout(5);

// The boolean forms the host's side accepts: 1, t, T, TRUE, true, True and
// their false counterparts; anything else is no boolean.
std::optional<bool> parseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

// The end of serving, asked for by the controller or caused by a failing
// accept loop, handed to the serving loop.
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
  std::string pool;
  Certificate cert;
  const bool tls = !envText(kEnvClientCert).empty();
  if (tls) {
    std::string_view client_cert = envText(kEnvClientCert);
    if (ParseCertificatePool(client_cert, &pool) == 0) {
      log.Error("client cert provided but failed to parse", {{"cert", std::string(client_cert)}});
    }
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
  // error to the stdio service.
  StdioPipes pipes;
  if (base::Error err = MakeStdioPipes(&pipes)) {
    WriteAll(kStandardError, fmt::format("Error preparing plugin: {}\n", err.Text()));
    ExitNow(1);
  }

  // Multiplexing: the handshake line announces it whenever the host set the
  // variable, but only a true value multiplexes. The listener is then our
  // own: it accepts the host's one connection, and the RPC server serves
  // the streams in it.
  const std::string_view multiplex_value = envText(kEnvMultiplexGRPC);
  const bool multiplex_field = !multiplex_value.empty();
  const bool multiplex = parseBool(multiplex_value).value_or(false);
  int mux_listener = -1;
  int bound_port = 0;
  std::shared_ptr<MuxTLS> mux_tls;
  if (multiplex) {
    while (ListenLoopback(int(port), &mux_listener, &bound_port)) {
      port = nextFreePort(range, port + 1);
      if (port < 0) {
        log.Error("plugin init error", {{"error", kCouldNotBind}});
        return;
      }
    }
    // The RPC framework secures only connections it accepts itself; the
    // streams are secured one by one with the same settings instead.
    if (tls) {
      if (base::Error err = MuxTLS::Server(cert.cert_pem, cert.key_pem, pool, &mux_tls)) {
        log.Error("failed to parse server certificate", {{"error", err.Text()}});
        ExitNow(1);
      }
    }
  }

  // Services, in the order the host expects them. The stdio service and the
  // logger live as long as the process: the copiers never stop reading.
  HealthService health;
  health.SetServingStatus("", grpc::health::v1::HealthCheckResponse::SERVING);
  health.SetServingStatus("plugin", grpc::health::v1::HealthCheckResponse::SERVING);
  GRPCBroker broker;
  broker.Start();
  StopRequest stop;
  ControllerService controller([&stop, &broker] {
    broker.Close();
    stop.Notify();
  });
  StdioService* stdio = new StdioService(log);
  stdio->Start(&pipes);

  std::unique_ptr<grpc::Server> server;
  while (true) {
    grpc::ServerBuilder builder;
    config.grpc_server(builder);
    if (!multiplex) {
      // The framework would otherwise share a port with any listener of the
      // same user that allows it, and split the host's connections with it.
      builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
      builder.AddListeningPort(fmt::format("127.0.0.1:{}", port), credentials, &bound_port);
    }
    builder.RegisterService(&health);
    AddReflection(builder);
    builder.RegisterService(broker.Service());
    builder.RegisterService(&controller);
    builder.RegisterService(stdio);
    for (const auto& [name, plugin] : config.plugins) plugin.GRPCServer(&broker, &builder);
    server = builder.BuildAndStart();
    if (server) break;
    port = multiplex ? -1 : nextFreePort(range, port + 1);
    if (port < 0) {
      log.Error("plugin init error", {{"error", kCouldNotBind}});
      return;
    }
  }
  std::unique_ptr<MuxServer> mux;
  if (multiplex) mux = std::make_unique<MuxServer>(mux_listener, server.get(), mux_tls);

  HandshakeLine line;
  line.core_version = kCoreProtocolVersion;
  line.app_version = int(app_version);
  line.address = fmt::format("127.0.0.1:{}", bound_port);
  line.server_cert = server_cert;
  line.multiplex_field = multiplex_field;
  WriteAll(kStandardOutput, FormatHandshakeLine(line));

  // From here on the console's interrupt is not ours to obey, and whatever
  // the process writes to its standard streams goes to the host through
  // the stdio service. The logger writes where standard error pointed
  // before.
  IgnoreInterrupts(log);
  if (base::Error err = RedirectStdio(&pipes)) {
    log.Error("failed to redirect standard streams", {{"error", err.Text()}});
  }

  // The accept loop: the framework's own for a plain listener; ours, which
  // can fail, for the multiplexed connection.
  std::thread accept_loop;
  if (mux) {
    accept_loop = std::thread([&] {
      if (base::Error err = mux->Serve(kMuxConnectTimeout)) log.Error("grpc server", {{"error", err.Text()}});
      stop.Notify();
    });
  }

  // Serve until the controller's Shutdown or the end of the accept loop;
  // then stop at once, cancelling the calls in flight.
  stop.Wait();
  std::thread([] {
    std::this_thread::sleep_for(kStopGrace);
    ExitNow(0);
  }).detach();
  health.Shutdown();
  broker.Close();
  // The multiplexed streams end first, so that no new connection reaches a
  // server that is shutting down.
  if (mux) mux->Stop();
  server->Shutdown(std::chrono::system_clock::now());
  server->Wait();
  if (accept_loop.joinable()) accept_loop.join();
  mux.reset();
}

}  // namespace serve

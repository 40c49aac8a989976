// The plug-in serving layer: the host's handshake and the serving loop, as a
// sequence of steps that each do one thing of the handshake.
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
#include "sdk/serve/call_context.h"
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

// How long the host has to make its one connection when it asked for
// multiplexing.
constexpr std::chrono::seconds kMuxConnectTimeout(5);

// Once the host asked to stop, the answer to its Shutdown gets this long to
// leave before the connections close.
constexpr std::chrono::seconds kAnswerGrace(1);

// How long stopping may take before the process ends anyway: a handler
// stuck in a module, deaf to the end of its call, must not keep alive a
// process that the host asked to stop.
constexpr std::chrono::seconds kStopGrace(2);

const char kCouldNotBind[] = "couldn't bind plugin TCP listener";

const char* env(std::string_view name) { return std::getenv(std::string(name).c_str()); }

std::string_view envText(std::string_view name) {
  const char* value = env(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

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
  // `asked`: by the host's Shutdown, which waits for its answer.
  void Notify(bool asked) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!requested_) asked_ = asked;
    requested_ = true;
    cv_.notify_all();
  }
  // Returns whether the host asked.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return requested_; });
    return asked_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool requested_ = false;
  bool asked_ = false;
};

// The first port from `from` up to the range's maximum that can be bound
// now, or -1. Ports the system cannot have are skipped rather than tried.
int64_t nextFreePort(const PortRange& range, int64_t from) {
  for (int64_t port = std::max<int64_t>(from, 0); port <= std::min<int64_t>(range.max, 65535); ++port) {
    if (LoopbackPortFree(port)) return port;
  }
  return -1;
}

// --- the steps of the handshake ---

// A process started by hand refuses to run.
void checkCookie(const Handshake& handshake) {
  if (!CookieMatches(handshake, env(handshake.MagicCookieKey))) {
    WriteAll(kStandardError, kNotAPluginMessage);
    ExitNow(1);
  }
}

// The host decides whether it accepts the one version offered; all there
// is to do with its list is to say which entries are no versions.
void reportInvalidVersions() {
  std::vector<std::string> invalid;
  ParseProtocolVersions(envText(kEnvProtocolVersions), &invalid);
  for (const std::string& entry : invalid) {
    WriteAll(kStandardError, fmt::format("server sent invalid plugin version {}", base::Quote(entry)));
  }
}

// Automatic mutual TLS, when the host handed over its certificate.
struct tlsSettings {
  bool on = false;
  Certificate cert;         // ours, generated
  std::string pool;         // the host's certificates, PEM
  std::string server_cert;  // for the handshake line: ours, base64 DER
  std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
};

// Fails the process when its own certificate cannot be made.
tlsSettings setUpTLS(Logger& log) {
  tlsSettings tls;
  std::string_view client_cert = envText(kEnvClientCert);
  if (client_cert.empty()) return tls;
  tls.on = true;
  if (ParseCertificatePool(client_cert, &tls.pool) == 0) {
    log.Error("client cert provided but failed to parse", {{"cert", std::string(client_cert)}});
  }
  if (base::Error err = GenerateCertificate(&tls.cert)) {
    log.Error("failed to generate server certificate", {{"error", err.Text()}});
    ExitNow(1);
  }
  if (base::Error err = CheckKeyPair(tls.cert.cert_pem, tls.cert.key_pem)) {
    log.Error("failed to parse server certificate", {{"error", err.Text()}});
    ExitNow(1);
  }
  // Client certificates are required and verified against the pool, which
  // is also the only set of trusted roots. The framework offers no minimum
  // protocol version setting here; its TLS layer refuses anything older
  // than TLS 1.2 by itself.
  grpc::SslServerCredentialsOptions options(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = tls.pool;
  options.pem_key_cert_pairs.push_back({tls.cert.key_pem, tls.cert.cert_pem});
  tls.credentials = grpc::SslServerCredentials(options);
  tls.server_cert = Base64NoPad(tls.cert.cert_der);
  return tls;
}

// The pipes that will carry standard output and standard error to the
// stdio service.
StdioPipes makePipes() {
  StdioPipes pipes;
  if (base::Error err = MakeStdioPipes(&pipes)) {
    WriteAll(kStandardError, fmt::format("Error preparing plugin: {}\n", err.Text()));
    ExitNow(1);
  }
  return pipes;
}

// The handshake line announces multiplexing whenever the host set the
// variable, but only a true value multiplexes.
struct muxSettings {
  bool field = false;
  bool on = false;
};

muxSettings readMuxSettings() {
  std::string_view value = envText(kEnvMultiplexGRPC);
  return muxSettings{!value.empty(), parseBool(value).value_or(false)};
}

// The services of the plug-in layer, in the order the host expects them.
// The stdio service lives as long as the process: its copiers never stop
// reading.
struct services {
  explicit services(Logger& log, StdioPipes* pipes)
      : controller([this] {
          broker.Close();
          stop.Notify(true);
        }),
        stdio(new StdioService(log)) {
    health.SetServingStatus("", grpc::health::v1::HealthCheckResponse::SERVING);
    health.SetServingStatus("plugin", grpc::health::v1::HealthCheckResponse::SERVING);
    broker.Start();
    stdio->Start(pipes);
  }

  base::Error Register(const PluginSet& plugins, grpc::ServerBuilder& builder) {
    builder.RegisterService(&health);
    AddReflection(builder);
    builder.RegisterService(broker.Service());
    builder.RegisterService(&controller);
    builder.RegisterService(stdio);
    for (const auto& [name, plugin] : plugins) {
      if (base::Error err = plugin.GRPCServer(&broker, &builder)) return base::Wrap("plugin " + name + ": ", err);
    }
    return {};
  }

  StopRequest stop;
  HealthService health;
  GRPCBroker broker;
  ControllerService controller;
  StdioService* stdio;
};

// The RPC server and where the host reaches it.
struct listening {
  std::unique_ptr<grpc::Server> server;
  int port = 0;
  int mux_listener = -1;  // multiplexing: our own listener, for the server
  int relay_port = 0;     // multiplexing on Windows: see MuxServer::AddRelayPort
};

// Tries the ports of the host's range in order until the server listens on
// one. The RPC framework binds its listener itself and takes only an
// address, so the range is searched with a probe socket first; the port
// found is then given to the framework, and should another process take it
// in between, the search goes on from the next port. When multiplexing, the
// listener is ours and the server gets the streams of its one connection
// instead. A plugin that cannot serve ends the search with its error in
// `failure`.
bool listen(const ServeConfig& config, const PortRange& range, const tlsSettings& tls, bool multiplex, services* svc,
            listening* out, base::Error* failure) {
  for (int64_t port = nextFreePort(range, range.min); port >= 0; port = nextFreePort(range, port + 1)) {
    if (multiplex && ListenLoopback(int(port), &out->mux_listener, &out->port)) continue;
    grpc::ServerBuilder builder;
    config.grpc_server(builder);
    if (!multiplex) {
      // The framework would otherwise share a port with any listener of the
      // same user that allows it, and split the host's connections with it.
      builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
      builder.AddListeningPort(fmt::format("127.0.0.1:{}", port), tls.credentials, &out->port);
    } else {
      MuxServer::AddRelayPort(builder, tls.credentials, &out->relay_port);
    }
    if ((*failure = svc->Register(config.plugins, builder))) {
      if (multiplex) CloseSocket(out->mux_listener);
      return false;
    }
    out->server = builder.BuildAndStart();
    if (out->server) return true;
    if (multiplex) {
      // Not for want of a port: another one would not help.
      CloseSocket(out->mux_listener);
      return false;
    }
  }
  return false;
}

// The multiplexed connection's accept loop, when the host asked for it.
std::unique_ptr<MuxServer> makeMuxServer(Logger& log, const tlsSettings& tls, listening* l) {
  std::shared_ptr<MuxTLS> mux_tls;
  // The RPC framework secures only connections it accepts itself; the
  // streams are secured one by one with the same settings instead.
  if (tls.on) {
    if (base::Error err = MuxTLS::Server(tls.cert.cert_pem, tls.cert.key_pem, tls.pool, &mux_tls)) {
      log.Error("failed to parse server certificate", {{"error", err.Text()}});
      ExitNow(1);
    }
  }
  auto mux = std::make_unique<MuxServer>(l->mux_listener, l->server.get(), mux_tls);
  mux->SetRelayPort(l->relay_port);
  return mux;
}

void writeHandshakeLine(int fd, const Handshake& handshake, const listening& l, const tlsSettings& tls,
                        const muxSettings& mux) {
  HandshakeLine line;
  line.core_version = kCoreProtocolVersion;
  line.app_version = int(handshake.ProtocolVersion);
  line.address = fmt::format("127.0.0.1:{}", l.port);
  line.server_cert = tls.server_cert;
  line.multiplex_field = mux.field;
  WriteAll(fd, FormatHandshakeLine(line));
}

// From here on whatever the process writes to its standard streams goes to
// the host through the stdio service. The logger writes where standard error
// pointed before.
void redirect(Logger& log, StdioPipes* pipes) {
  if (base::Error err = RedirectStdio(pipes)) {
    log.Error("failed to redirect standard streams", {{"error", err.Text()}});
  }
}

// Ends serving: the calls in flight end at once, towards the host and the
// module alike; the answer to Shutdown, when that is why serving ends,
// leaves before the connections close. A handler that does not return does
// not hold the process: it ends after kStopGrace regardless.
void stopServing(services* svc, grpc::Server* server, MuxServer* mux, bool asked) {
  std::thread([] {
    std::this_thread::sleep_for(kStopGrace);
    ExitNow(0);
  }).detach();
  callContext::EndAll();
  svc->health.Shutdown();
  svc->broker.Close();
  // No stream reaches a server that is stopping; those running stay, so
  // that the answer can leave through them.
  if (mux != nullptr) mux->StopAccepting();
  if (asked) svc->controller.WaitAnswered(kAnswerGrace);
  server->Shutdown(std::chrono::system_clock::now());
  server->Wait();
  if (mux != nullptr) {
    mux->Drain(kAnswerGrace);
    mux->Stop();
  }
}

}  // namespace

void DefaultGRPCServer(grpc::ServerBuilder& builder) {
  builder.SetMaxReceiveMessageSize(kMaxReceiveMessageSize);
  builder.SetMaxSendMessageSize(std::numeric_limits<int32_t>::max());
}

void Serve(const ServeConfig& config) {
  Logger& log = *config.logger;
  checkCookie(config.handshake);
  reportInvalidVersions();
  PortRange range;
  if (base::Error err = ParsePortRange(env(kEnvMinPort), env(kEnvMaxPort), &range)) {
    log.Error("plugin init error", {{"error", err.Text()}});
    return;
  }
  const tlsSettings tls = setUpTLS(log);
  StdioPipes pipes = makePipes();
  const muxSettings mux_settings = readMuxSettings();

  ControllerService::TrackAnswers();
  services svc(log, &pipes);
  listening l;
  base::Error failure;
  if (!listen(config, range, tls, mux_settings.on, &svc, &l, &failure)) {
    log.Error("plugin init error", {{"error", failure ? failure.Text() : std::string(kCouldNotBind)}});
    return;
  }
  std::unique_ptr<MuxServer> mux;
  if (mux_settings.on) mux = makeMuxServer(log, tls, &l);

  // The console's interrupt is not ours to obey. It is caught before the
  // handshake line goes out: a host that reads the line may interrupt the
  // process at once, and an interrupt that came before the catching would
  // still end it.
  IgnoreInterrupts(log);
  // The standard streams go to the stdio service before the line goes out,
  // through a duplicate of standard output: the server already serves, a
  // host that reads the line may call at once, and what its first calls
  // write must reach it through the service like all that follows.
  const int handshake_out = DuplicateStandardOutput();
  if (handshake_out >= 0) {
    redirect(log, &pipes);
    writeHandshakeLine(handshake_out, config.handshake, l, tls, mux_settings);
    CloseDescriptor(handshake_out);
  } else {
    writeHandshakeLine(kStandardOutput, config.handshake, l, tls, mux_settings);
    redirect(log, &pipes);
  }

  // The accept loop: the framework's own for a plain listener; ours, which
  // can fail, for the multiplexed connection.
  std::thread accept_loop;
  if (mux) {
    accept_loop = std::thread([&] {
      if (base::Error err = mux->Serve(kMuxConnectTimeout)) log.Error("grpc server", {{"error", err.Text()}});
      svc.stop.Notify(false);
    });
  }
  bool asked = svc.stop.Wait();
  stopServing(&svc, l.server.get(), mux.get(), asked);
  if (accept_loop.joinable()) accept_loop.join();
}

}  // namespace serve

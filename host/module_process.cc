/*
 * Starts a module as a child process, agrees on a connection through its handshake line and makes
 * the gRPC calls to it. Start does this in a fixed order: environment, launch, handshake line,
 * output draining, credentials, channel, stubs and the reader of forwarded output. The calls work
 * only once Start has succeeded, and Shutdown ends the child. Output arrives through callbacks
 * while calls run, so the collected texts are guarded by mu_.
 */
#include "host/module_process.h"

#include <chrono>

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "sdk/serve/cert.h"
#include "sdk/serve/handshake.h"

namespace host {

namespace {

// Versions 1 and 2 become "1,2".
std::string joinVersions(const std::vector<int>& versions) { return fmt::format("{}", fmt::join(versions, ",")); }

// gRPC deadlines are points in time, not spans, so this has to be computed right before the wait
// or call it limits.
std::chrono::system_clock::time_point after(base::Duration d) {
  return std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
}

}  // namespace

// The order matters: the stdio reader's callback points back into this object, and the stubs and
// the channel rest on the connection below them. After a Start that failed halfway some members
// are still null, and resetting those does nothing.
ModuleProcess::~ModuleProcess() {
  // The channel goes first, so that no call is left waiting on a dead child.
  stdio_.reset();
  module_.reset();
  health_.reset();
  controller_.reset();
  channel_.reset();
  mux_.reset();
  process_.reset();
}

base::Error ModuleProcess::Start(const StartOptions& options, std::unique_ptr<ModuleProcess>* out) {
  // Until the end of Start the half-built object belongs to m, so every early return destroys it,
  // and the caller's pointer is set only on success.
  std::unique_ptr<ModuleProcess> m(new ModuleProcess());
  m->options_ = options;

  ProcessSpec launch;
  launch.path = options.path;
  launch.args = options.args;
  // Whatever this host's own environment says about a handshake must not
  // reach the module.
  launch.unset = {std::string(serve::kEnvMinPort), std::string(serve::kEnvMaxPort), std::string(serve::kEnvClientCert),
                  std::string(serve::kEnvMultiplexGRPC)};
  launch.set[std::string(serve::kHandshake.MagicCookieKey)] = std::string(serve::kHandshake.MagicCookieValue);
  // The same list is used again to check the version the module picks.
  launch.set[std::string(serve::kEnvProtocolVersions)] = joinVersions(options.versions);
  if (options.min_port) launch.set[std::string(serve::kEnvMinPort)] = std::to_string(*options.min_port);
  if (options.max_port) launch.set[std::string(serve::kEnvMaxPort)] = std::to_string(*options.max_port);
  serve::Certificate client_cert;
  if (options.tls) {
    if (base::Error err = serve::GenerateCertificate(&client_cert)) {
      return base::Wrap("generating the client certificate: ", err);
    }
    // Only the certificate goes to the module; the private key stays in this function, for the
    // credentials below.
    m->client_cert_pem_ = client_cert.cert_pem;
    launch.set[std::string(serve::kEnvClientCert)] = client_cert.cert_pem;
  }
  if (options.multiplex) launch.set[std::string(serve::kEnvMultiplexGRPC)] = "true";
  // Applied last, so an entry given by the caller replaces one of the same name set above.
  for (const auto& [name, value] : options.env) launch.set[name] = value;

  // Returned directly rather than through failure, which needs a running process to wait for.
  if (base::Error err = Process::Start(launch, &m->process_)) return err;

  // The error is held back until draining has begun, so that failure can add what the module wrote
  // on standard error.
  base::Error line_err = m->process_->ReadStdoutLine(options.handshake_timeout, &m->handshake_line_);
  {
    // The line was already taken from the pipe, so it is put back at the front of the collected
    // output; Stdout then returns the output from its first line.
    std::lock_guard<std::mutex> lock(m->mu_);
    m->stdout_ = m->handshake_line_;
  }
  // The callbacks outlive this function and m gives up ownership at the end, so they hold the
  // plain pointer; the object itself does not move.
  ModuleProcess* raw = m.get();
  m->process_->Drain([raw](Stream stream, std::string_view bytes) {
    // The caller's callback runs before the lock is taken, so it may call Stderr or Stdout without
    // blocking on itself.
    if (stream == Stream::kStderr && raw->options_.on_stderr) raw->options_.on_stderr(bytes);
    std::lock_guard<std::mutex> lock(raw->mu_);
    (stream == Stream::kStdout ? raw->stdout_ : raw->stderr_).append(bytes);
  });

  // A module that fails to start says why on standard error; give it a
  // moment to finish saying it.
  auto failure = [&](const base::Error& err) {
    // A module that is exiting gets up to a second, which also yields its exit status for the
    // message; one still running after that is killed.
    std::optional<ExitStatus> status = m->process_->Wait(base::kSecond);
    if (!status) m->process_->Kill();
    std::string said = m->Stderr();
    std::string text = err.Text();
    if (status) text += fmt::format(" ({})", status->String());
    if (!said.empty()) text += "; the module wrote: " + said;
    // The new text adds the exit status and the module's words, while the original error is kept
    // as its cause.
    return base::Error::WithCauses(std::move(text), {err});
  };
  if (line_err) return failure(line_err);
  if (base::Error err = ParseHandshakeLine(m->handshake_line_, options.versions, &m->handshake_)) {
    return failure(err);
  }

  // Used as it stands only without TLS. The multiplexed path ignores these credentials and secures
  // its streams through its own TLS object.
  std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::InsecureChannelCredentials();
  grpc::ChannelArguments args;
  std::string server_pem;
  if (options.tls) {
    // The handshake parser accepts an empty certificate, so this is where a plain connection is
    // refused instead of being used silently.
    if (m->handshake_.server_cert_der.empty()) {
      return failure(base::Error::New("the module answered without a server certificate, but TLS was asked for"));
    }
    if (base::Error err = serve::CertificateDERToPEM(m->handshake_.server_cert_der, &server_pem)) {
      return failure(base::Wrap("the module's server certificate: ", err));
    }
    grpc::SslCredentialsOptions ssl;
    // The certificate from the handshake is the sole root, so the usual public roots do not count
    // for this channel.
    ssl.pem_root_certs = server_pem;
    ssl.pem_private_key = client_cert.key_pem;
    ssl.pem_cert_chain = client_cert.cert_pem;
    credentials = grpc::SslCredentials(ssl);
    // The module's certificate names localhost; the address is 127.0.0.1.
    args.SetSslTargetNameOverride("localhost");
  }
  if (options.multiplex) {
    // Checked before dialing: a module that did not announce multiplexing would not understand the
    // connection.
    if (!m->handshake_.multiplex) {
      return failure(base::Error::New("the module did not announce multiplexing, but it was asked for"));
    }
    // Each stream is secured on its own, with the same certificates.
    std::shared_ptr<serve::MuxTLS> tls;
    // Without TLS the pointer stays null and is passed on that way.
    if (options.tls) {
      if (base::Error err =
              serve::MuxTLS::Client(client_cert.cert_pem, client_cert.key_pem, server_pem, "localhost", &tls)) {
        return failure(err);
      }
    }
    if (base::Error err = MuxClient::Dial(m->handshake_.address, tls, &m->mux_)) {
      return failure(base::Wrap("connecting to the module: ", err));
    }
    // A channel over a socket is connected from the start; the framework
    // keeps no connectivity state for it to wait on.
    if (base::Error err = m->mux_->OpenChannel(&m->channel_)) return failure(err);
  } else {
    m->channel_ = grpc::CreateCustomChannel(m->handshake_.address, credentials, args);
    // The handshake timeout is counted afresh here. With a limit of 10 seconds, reading the line
    // and connecting may take up to 20 together.
    if (!m->channel_->WaitForConnected(after(options.handshake_timeout))) {
      return failure(base::Errorf("could not connect to the module at {}", m->handshake_.address));
    }
  }
  m->module_ = modulev1::ModuleService::NewStub(m->channel_);
  m->health_ = grpc::health::v1::Health::NewStub(m->channel_);
  m->controller_ = plugin::GRPCController::NewStub(m->channel_);
  // Like the topology host, read the forwarded streams for the module's
  // whole life: a module whose stdio nobody takes would block in its
  // writes.
  m->stdio_ = std::make_unique<StdioReader>(m->channel_, [raw](const plugin::StdioData& data) {
    // As with standard error above, the callback runs outside the lock.
    if (raw->options_.on_stdio) raw->options_.on_stdio(data);
    std::lock_guard<std::mutex> lock(raw->mu_);
    (data.channel() == plugin::StdioData::STDERR ? raw->forwarded_err_ : raw->forwarded_out_).append(data.data());
  });
  *out = std::move(m);
  return {};
}

// A ClientContext serves one call only, so each call gets a new one. The callers use it as a
// temporary, which lives until the blocking call has returned.
std::unique_ptr<grpc::ClientContext> ModuleProcess::callContext() const {
  auto ctx = std::make_unique<grpc::ClientContext>();
  ctx->set_deadline(after(options_.call_timeout));
  return ctx;
}

grpc::Status ModuleProcess::Info(modulev1::InfoResponse* resp) {
  modulev1::InfoRequest req;
  req.mutable_host()->set_major(1);
  req.mutable_host()->set_minor(7);
  return module_->Info(callContext().get(), req, resp);
}

// The module's own health record; Check below asks the standard gRPC health service instead.
grpc::Status ModuleProcess::Health(modulev1::HealthResponse* resp) {
  return module_->Health(callContext().get(), modulev1::HealthRequest(), resp);
}

grpc::Status ModuleProcess::Discover(modulev1::DiscoverResponse* resp) {
  return module_->Discover(callContext().get(), modulev1::DiscoverRequest(), resp);
}

grpc::Status ModuleProcess::Metrics(modulev1::MetricsResponse* resp) {
  return module_->Metrics(callContext().get(), modulev1::MetricsRequest(), resp);
}

grpc::Status ModuleProcess::Check(const std::string& service, grpc::health::v1::HealthCheckResponse* resp) {
  grpc::health::v1::HealthCheckRequest req;
  req.set_service(service);
  return health_->Check(callContext().get(), req, resp);
}

// Success means that the process ended, not that it ended well; the caller reads that from status.
// The call's own deadline comes first and the timeout starts after it, so the whole can take
// longer than the timeout.
base::Error ModuleProcess::Shutdown(base::Duration timeout, ExitStatus* status) {
  plugin::Empty resp;
  // The module stops its server at once, so the answer may be lost with the
  // connection; whether the process ends is what counts.
  controller_->Shutdown(callContext().get(), plugin::Empty(), &resp);
  std::optional<ExitStatus> ended = process_->Wait(timeout);
  if (!ended) {
    process_->Kill();
    // A short wait to collect the killed process. Its outcome changes nothing, since the error is
    // returned either way, with status left untouched.
    process_->Wait(base::kSecond);
    return base::Error::New("the module did not end after Shutdown; killed it");
  }
  if (status != nullptr) *status = *ended;
  return {};
}

// Returns a copy made under the lock, since the drain callback may append at the same time.
std::string ModuleProcess::Stdout() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stdout_;
}

// Without multiplexing the callers share the one channel that the stubs use.
base::Error ModuleProcess::OpenChannel(std::shared_ptr<grpc::Channel>* out) {
  if (mux_ == nullptr) {
    *out = channel_;
    return {};
  }
  return mux_->OpenChannel(out);
}

// Any channel but STDERR reads the output text, the same choice the stdio reader makes when it
// stores the data.
std::string ModuleProcess::Forwarded(plugin::StdioData::Channel channel) const {
  std::lock_guard<std::mutex> lock(mu_);
  return channel == plugin::StdioData::STDERR ? forwarded_err_ : forwarded_out_;
}

// What came through the process's own pipe; text forwarded over gRPC is kept apart and read with
// Forwarded.
std::string ModuleProcess::Stderr() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stderr_;
}

}  // namespace host

// Drives the real teldrix-kafka executable the way the host does: as a child
// process with the handshake variables, over real gRPC on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include "host/module_process.h"
#include "sdk/serve/cert.h"
#include "sdk/serve/handshake.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

const char kExe[] = TELDRIX_KAFKA_EXE;
const base::Duration kWait = 10 * base::kSecond;

std::string cookie() { return std::string(serve::kHandshake.MagicCookieValue); }

// The variables of the handshake that a test's own environment must not
// lend the module.
std::vector<std::string> handshakeVariables() {
  return {std::string(serve::kHandshake.MagicCookieKey),
          "PLUGIN_PROTOCOL_VERSIONS",
          "PLUGIN_MIN_PORT",
          "PLUGIN_MAX_PORT",
          "PLUGIN_CLIENT_CERT",
          "PLUGIN_MULTIPLEX_GRPC"};
}

// The module started bare, without the host library's help: what it writes
// and how it ends.
struct RawRun {
  std::string out;
  std::string err;
  host::ExitStatus status;
};

RawRun runRaw(const std::map<std::string, std::string>& env) {
  host::ProcessSpec launch;
  launch.path = kExe;
  launch.unset = handshakeVariables();
  launch.set = env;
  std::unique_ptr<host::Process> p;
  base::Error err = host::Process::Start(launch, &p);
  EXPECT_TRUE(err.ok()) << err.Text();
  RawRun run;
  std::mutex mu;
  p->Drain([&](host::Stream s, std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mu);
    (s == host::Stream::kStdout ? run.out : run.err).append(bytes);
  });
  auto status = p->Wait(kWait);
  EXPECT_TRUE(status) << "the module did not end";
  if (status) run.status = *status;
  p.reset();  // kills a module that did not end, and joins the drainers
  return run;
}

std::unique_ptr<host::ModuleProcess> start(host::StartOptions options) {
  options.path = kExe;
  options.handshake_timeout = kWait;
  std::unique_ptr<host::ModuleProcess> m;
  base::Error err = host::ModuleProcess::Start(options, &m);
  EXPECT_TRUE(err.ok()) << err.Text();
  return m;
}

void shutdownCleanly(host::ModuleProcess& m) {
  host::ExitStatus status;
  base::Error err = m.Shutdown(kWait, &status);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_TRUE(status.Success()) << status.String() << "; stderr: " << m.Stderr();
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(StartTest, WithoutTheCookieRefusesToRun) {
  for (const auto& env : {std::map<std::string, std::string>{},
                          std::map<std::string, std::string>{{"QUORVANE_MODULE", cookie() + "x"}}}) {
    RawRun run = runRaw(env);
    EXPECT_EQ(run.status.String(), "exit status 1");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "This binary is a plugin. These are not meant to be executed directly.\n"
              "Please execute the program that consumes these plugins, which will\n"
              "load any plugins automatically\n");
    // The cookie itself is never shown.
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr(cookie())));
  }
}

TEST(StartTest, InvertedPortRangeEndsWithoutHandshake) {
  RawRun run = runRaw({{"QUORVANE_MODULE", cookie()}, {"PLUGIN_MIN_PORT", "10000"}});
  EXPECT_EQ(run.status.String(), "exit status 0");
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, MatchesRegex("[0-9-]+T[0-9:.]+(Z|[+-][0-9]{4}) \\[ERROR\\] serve: plugin init error: "
                                    "error=\"PLUGIN_MIN_PORT value of 10000 is greater than PLUGIN_MAX_PORT "
                                    "value of 0\"\n"));
}

TEST(StartTest, TakenPortEndsWithoutHandshake) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string port = std::to_string(ntohs(addr.sin_port));

  RawRun run = runRaw({{"QUORVANE_MODULE", cookie()}, {"PLUGIN_MIN_PORT", port}, {"PLUGIN_MAX_PORT", port}});
  close(fd);
  EXPECT_EQ(run.status.String(), "exit status 0");
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr("[ERROR] serve: plugin init error: error=\"couldn't bind plugin TCP listener\"\n"));
}

TEST(ServeTest, PlainHandshakeInfoHealthAndShutdown) {
  host::StartOptions options;
  options.tls = false;
  auto m = start(options);
  ASSERT_TRUE(m);
  // Exactly one line of six fields with an empty last field.
  EXPECT_THAT(m->handshake_line(), MatchesRegex("1\\|1\\|tcp\\|127\\.0\\.0\\.1:[0-9]+\\|grpc\\|\n"));

  modulev1::InfoResponse info;
  ASSERT_TRUE(m->Info(&info).ok());
  EXPECT_EQ(info.kind(), "kafka");
  EXPECT_EQ(info.version(), "1");
  EXPECT_EQ(info.description(), "Brokers, topics, partitions and consumer group lag from Kafka clusters");
  EXPECT_EQ(info.module().major(), 1u);
  EXPECT_EQ(info.module().minor(), 7u);
  EXPECT_THAT(info.capabilities(), ElementsAre("series"));

  modulev1::HealthResponse health;
  ASSERT_TRUE(m->Health(&health).ok());
  EXPECT_FALSE(health.disconnected());
  EXPECT_FALSE(health.has_error());
  EXPECT_EQ(health.note(), "");
  EXPECT_EQ(health.pace(), 0);
  EXPECT_EQ(health.catalogue(), 0u);

  modulev1::DiscoverResponse discovered;
  grpc::Status refused = m->Discover(&discovered);
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(refused.error_message(), "the module does not offer discovery");

  for (const std::string service : {"plugin", ""}) {
    grpc::health::v1::HealthCheckResponse check;
    ASSERT_TRUE(m->Check(service, &check).ok()) << service;
    EXPECT_EQ(check.status(), grpc::health::v1::HealthCheckResponse::SERVING) << service;
  }
  grpc::health::v1::HealthCheckResponse unknown;
  EXPECT_EQ(m->Check("no.such.Service", &unknown).error_code(), grpc::StatusCode::NOT_FOUND);

  shutdownCleanly(*m);
  // Nothing but the handshake line ever reached standard output.
  EXPECT_EQ(m->Stdout(), m->handshake_line());
}

TEST(ServeTest, InvalidVersionEntriesAreReportedAndVersionOneAnswered) {
  host::StartOptions options;
  options.tls = false;
  options.env["PLUGIN_PROTOCOL_VERSIONS"] = "2,x";
  auto m = start(options);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->handshake().app_version, 1);
  shutdownCleanly(*m);
  EXPECT_THAT(m->Stderr(), HasSubstr("server sent invalid plugin version \"x\""));
  EXPECT_THAT(m->Stderr(), ::testing::Not(HasSubstr("version \"2\"")));
}

TEST(ServeTest, ListensOnTheOnePortOfTheRange) {
  int port = freePort();
  host::StartOptions options;
  options.tls = false;
  options.min_port = port;
  options.max_port = port;
  auto m = start(options);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->handshake().address, "127.0.0.1:" + std::to_string(port));
  shutdownCleanly(*m);
}

TEST(ServeTest, MultiplexVariableAddsTheSeventhField) {
  host::StartOptions options;
  options.tls = false;
  options.env["PLUGIN_MULTIPLEX_GRPC"] = "false";  // announced, not acted on
  auto m = start(options);
  ASSERT_TRUE(m);
  EXPECT_THAT(m->handshake_line(), MatchesRegex("1\\|1\\|tcp\\|127\\.0\\.0\\.1:[0-9]+\\|grpc\\|\\|true\n"));
  modulev1::InfoResponse info;
  EXPECT_TRUE(m->Info(&info).ok());
  shutdownCleanly(*m);
}

// Whether a client with these credentials gets an Info answer.
bool infoAnswers(const std::string& address, const grpc::SslCredentialsOptions& ssl) {
  grpc::ChannelArguments args;
  args.SetSslTargetNameOverride("localhost");
  auto channel = grpc::CreateCustomChannel(address, grpc::SslCredentials(ssl), args);
  auto stub = modulev1::ModuleService::NewStub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(3));
  modulev1::InfoResponse info;
  return stub->Info(&ctx, modulev1::InfoRequest(), &info).ok();
}

TEST(TLSTest, MutualTLSWithTheGeneratedServerCertificate) {
  auto m = start(host::StartOptions{});  // TLS is the default
  ASSERT_TRUE(m);
  const std::string& der = m->handshake().server_cert_der;
  ASSERT_FALSE(der.empty());
  std::string cn;
  std::vector<std::string> dns;
  ASSERT_TRUE(serve::CertificateNames(der, &cn, &dns).ok());
  EXPECT_EQ(cn, "localhost");
  EXPECT_THAT(dns, ElementsAre("localhost"));

  // The host, holding the certificate it put in the pool, is served.
  modulev1::InfoResponse info;
  ASSERT_TRUE(m->Info(&info).ok());
  EXPECT_EQ(info.kind(), "kafka");

  // A client trusting the server but showing no certificate, or one outside
  // the pool, is not.
  grpc::SslCredentialsOptions no_cert;
  ASSERT_TRUE(serve::CertificateDERToPEM(der, &no_cert.pem_root_certs).ok());
  EXPECT_FALSE(infoAnswers(m->handshake().address, no_cert));
  serve::Certificate stranger;
  ASSERT_TRUE(serve::GenerateCertificate(&stranger).ok());
  grpc::SslCredentialsOptions other_cert = no_cert;
  other_cert.pem_cert_chain = stranger.cert_pem;
  other_cert.pem_private_key = stranger.key_pem;
  EXPECT_FALSE(infoAnswers(m->handshake().address, other_cert));

  shutdownCleanly(*m);
}

// Whether a TLS handshake limited to `version` succeeds against `port`,
// showing the host's client certificate.
bool handshakeSucceeds(int port, int version, const std::string& cert_pem, const std::string& key_pem) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(ctx, 0);  // let the client offer old versions at all
  SSL_CTX_set_min_proto_version(ctx, version);
  SSL_CTX_set_max_proto_version(ctx, version);
  BIO* cert_bio = BIO_new_mem_buf(cert_pem.data(), int(cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(key_pem.data(), int(key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  static const unsigned char kH2[] = {2, 'h', '2'};
  SSL_CTX_set_alpn_protos(ctx, kH2, sizeof(kH2));

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    ok = SSL_connect(ssl) == 1;
    SSL_free(ssl);
  }
  close(fd);
  ERR_clear_error();
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  SSL_CTX_free(ctx);
  return ok;
}

TEST(TLSTest, NothingOlderThanTLS12) {
  serve::Certificate client;
  ASSERT_TRUE(serve::GenerateCertificate(&client).ok());
  // This test speaks TLS itself, so it starts the module bare.
  host::ProcessSpec launch;
  launch.path = kExe;
  launch.unset = handshakeVariables();
  launch.set = {{"QUORVANE_MODULE", cookie()}, {"PLUGIN_CLIENT_CERT", client.cert_pem}};
  std::unique_ptr<host::Process> p;
  ASSERT_TRUE(host::Process::Start(launch, &p).ok());
  std::string line;
  ASSERT_TRUE(p->ReadStdoutLine(kWait, &line).ok());
  host::HandshakeReply reply;
  ASSERT_TRUE(host::ParseHandshakeLine(line, {1}, &reply).ok()) << line;
  int port = std::stoi(reply.address.substr(reply.address.rfind(':') + 1));

  EXPECT_FALSE(handshakeSucceeds(port, TLS1_VERSION, client.cert_pem, client.key_pem));
  EXPECT_FALSE(handshakeSucceeds(port, TLS1_1_VERSION, client.cert_pem, client.key_pem));
  // TLS 1.2 itself is accepted, but the framework's TLS layer admits only
  // P-256 keys in 1.2 client certificates ("wrong curve"), and the generated
  // one is P-521; so only 1.3 shows a successful handshake here.
  EXPECT_TRUE(handshakeSucceeds(port, TLS1_3_VERSION, client.cert_pem, client.key_pem));
}

TEST(TLSTest, UnparsableClientCertificateLeavesAnEmptyPool) {
  host::StartOptions options;
  options.path = kExe;
  options.handshake_timeout = 3 * base::kSecond;
  options.env["PLUGIN_CLIENT_CERT"] = "not a certificate";
  std::unique_ptr<host::ModuleProcess> m;
  base::Error err = host::ModuleProcess::Start(options, &m);
  // No client certificate verifies against the empty pool, the host's
  // neither.
  ASSERT_FALSE(err.ok());
  EXPECT_THAT(err.Text(), HasSubstr("could not connect to the module"));
  EXPECT_THAT(err.Text(),
              HasSubstr("[ERROR] serve: client cert provided but failed to parse: cert=\"not a certificate\""));
}

// A broken block in front of the host's certificate does not lock the host
// out: every certificate that parses joins the pool.
TEST(TLSTest, ABrokenBlockBeforeTheHostsCertificateIsSkipped) {
  serve::Certificate client;
  ASSERT_TRUE(serve::GenerateCertificate(&client).ok());
  host::ProcessSpec launch;
  launch.path = kExe;
  launch.unset = handshakeVariables();
  launch.set = {
      {"QUORVANE_MODULE", cookie()},
      {"PLUGIN_CLIENT_CERT", "-----BEGIN CERTIFICATE-----\n!!broken!!\n-----END CERTIFICATE-----\n" + client.cert_pem}};
  std::unique_ptr<host::Process> p;
  ASSERT_TRUE(host::Process::Start(launch, &p).ok());
  std::string line;
  ASSERT_TRUE(p->ReadStdoutLine(kWait, &line).ok());
  host::HandshakeReply reply;
  ASSERT_TRUE(host::ParseHandshakeLine(line, {1}, &reply).ok()) << line;

  grpc::SslCredentialsOptions ssl;
  ASSERT_TRUE(serve::CertificateDERToPEM(reply.server_cert_der, &ssl.pem_root_certs).ok());
  ssl.pem_cert_chain = client.cert_pem;
  ssl.pem_private_key = client.key_pem;
  EXPECT_TRUE(infoAnswers(reply.address, ssl));
}

TEST(ParentTest, EndsWhenItsParentGoesAway) {
  // This test process adopts orphans, so that the module, once its shell
  // parent is gone, becomes our child and its exit status can be read.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  host::ProcessSpec launch;
  launch.path = "/bin/sh";
  // The shell starts the module in the background, reports its pid and
  // leaves after a moment; the module's stdout is a file nobody reads.
  launch.args = {"-c", std::string("\"$0\" >/dev/null & echo $!; sleep 1"), kExe};
  launch.unset = handshakeVariables();
  launch.set = {{"QUORVANE_MODULE", cookie()}, {"PLUGIN_PROTOCOL_VERSIONS", "1"}};
  std::unique_ptr<host::Process> shell;
  ASSERT_TRUE(host::Process::Start(launch, &shell).ok());
  std::string line;
  ASSERT_TRUE(shell->ReadStdoutLine(kWait, &line).ok());
  pid_t module_pid = std::stoi(line);
  auto shell_status = shell->Wait(kWait);
  ASSERT_TRUE(shell_status);
  auto parent_gone = std::chrono::steady_clock::now();

  int raw = 0;
  pid_t got = 0;
  while ((got = waitpid(module_pid, &raw, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() - parent_gone < std::chrono::seconds(10)) {
    usleep(20000);
  }
  if (got != module_pid) kill(module_pid, SIGKILL);
  ASSERT_EQ(got, module_pid) << "the module outlived its parent";
  EXPECT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace

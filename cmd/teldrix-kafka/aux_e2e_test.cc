// The plug-in layer's auxiliary services, driven through our host against
// real module processes: forwarded standard streams, server reflection,
// multiplexed connections and the ignored interrupt.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/create_channel_posix.h>
#include <grpcpp/impl/codegen/client_context.h>
#include <grpcpp/impl/codegen/rpc_method.h>
#include <grpcpp/impl/codegen/sync_stream.h>
#include <gtest/gtest.h>

#include "grpc/reflection/v1/reflection.grpc.pb.h"
#include "host/module_process.h"
#include "sdk/serve/cert.h"
#include "sdk/serve/handshake.h"
#include "sdk/serve/mux_bridge.h"

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
namespace reflection = grpc::reflection::v1;

const char kKafkaExe[] = TELDRIX_KAFKA_EXE;
const char kStdioModuleExe[] = TELDRIX_STDIO_MODULE_EXE;
const base::Duration kWait = 10 * base::kSecond;

std::unique_ptr<host::ModuleProcess> start(const char* exe, host::StartOptions options = {}) {
  options.path = exe;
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

template <typename Pred>
bool eventually(Pred pred) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

std::chrono::system_clock::time_point deadline() { return std::chrono::system_clock::now() + std::chrono::seconds(10); }

// --- standard streams ---

// Plain and multiplexed, both with TLS: the stdio service rides on whatever
// connection the host has.
class StdioTest : public ::testing::TestWithParam<bool> {};

TEST_P(StdioTest, WhatTheModuleWritesReachesTheHostOnItsChannel) {
  host::StartOptions options;
  options.multiplex = GetParam();
  auto m = start(kStdioModuleExe, options);
  ASSERT_TRUE(m);

  // The module prints, then fails; the guard catches the failure.
  modulev1::HealthResponse health;
  ASSERT_TRUE(m->Health(&health).ok());
  ASSERT_TRUE(health.has_error());
  EXPECT_EQ(health.error(), "panic: health exploded");

  EXPECT_TRUE(eventually([&] {
    return m->Forwarded(plugin::StdioData::STDOUT) == "printed by the module, after the handshake\n";
  })) << m->Forwarded(plugin::StdioData::STDOUT);
  EXPECT_TRUE(eventually([&] { return m->Forwarded(plugin::StdioData::STDERR).size() > 30; }));
  EXPECT_THAT(m->Forwarded(plugin::StdioData::STDERR), StartsWith("panic: health exploded\n"));

  shutdownCleanly(*m);
  // Neither reached the process's real standard streams.
  EXPECT_EQ(m->Stdout(), m->handshake_line());
  EXPECT_THAT(m->Stderr(), Not(HasSubstr("panic")));
}

INSTANTIATE_TEST_SUITE_P(DirectAndMultiplexed, StdioTest, ::testing::Bool());

// --- reflection ---

using ReflectionStream =
    grpc::ClientReaderWriter<reflection::ServerReflectionRequest, reflection::ServerReflectionResponse>;

// The two versions share their messages field for field, so the v1 types
// speak v1alpha too once the method name is v1alpha's.
std::unique_ptr<ReflectionStream> reflect(const std::shared_ptr<grpc::Channel>& channel, const std::string& version,
                                          grpc::ClientContext* ctx) {
  grpc::internal::RpcMethod method(("/grpc.reflection." + version + ".ServerReflection/ServerReflectionInfo").c_str(),
                                   grpc::internal::RpcMethod::BIDI_STREAMING, channel);
  return std::unique_ptr<ReflectionStream>(
      grpc::internal::ClientReaderWriterFactory<reflection::ServerReflectionRequest,
                                                reflection::ServerReflectionResponse>::Create(channel.get(), method,
                                                                                              ctx));
}

reflection::ServerReflectionResponse ask(ReflectionStream& stream, const reflection::ServerReflectionRequest& req) {
  reflection::ServerReflectionResponse resp;
  EXPECT_TRUE(stream.Write(req));
  EXPECT_TRUE(stream.Read(&resp));
  return resp;
}

std::vector<std::string> fileNames(const reflection::ServerReflectionResponse& resp,
                                   std::vector<google::protobuf::FileDescriptorProto>* files = nullptr) {
  std::vector<std::string> names;
  for (const std::string& bytes : resp.file_descriptor_response().file_descriptor_proto()) {
    google::protobuf::FileDescriptorProto file;
    EXPECT_TRUE(file.ParseFromString(bytes));
    names.push_back(file.name());
    if (files != nullptr) files->push_back(file);
  }
  return names;
}

class ReflectionTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ReflectionTest, ListsTheServicesAndServesTheirDescriptors) {
  host::StartOptions options;
  options.tls = false;
  auto m = start(kKafkaExe, options);
  ASSERT_TRUE(m);
  grpc::ClientContext ctx;
  ctx.set_deadline(deadline());
  auto stream = reflect(m->channel(), GetParam(), &ctx);

  reflection::ServerReflectionRequest list;
  list.set_list_services("");
  reflection::ServerReflectionResponse listed = ask(*stream, list);
  std::vector<std::string> services;
  for (const auto& s : listed.list_services_response().service()) services.push_back(s.name());
  EXPECT_THAT(services, IsSupersetOf({"quorvane.module.v1.ModuleService", "grpc.health.v1.Health",
                                      "grpc.reflection.v1alpha.ServerReflection", "grpc.reflection.v1.ServerReflection",
                                      "plugin.GRPCBroker", "plugin.GRPCController", "plugin.GRPCStdio"}));

  // The module service's file, with the service and its twelve methods.
  reflection::ServerReflectionRequest symbol;
  symbol.set_file_containing_symbol("quorvane.module.v1.ModuleService");
  std::vector<google::protobuf::FileDescriptorProto> files;
  std::vector<std::string> names = fileNames(ask(*stream, symbol), &files);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "quorvane/module/v1/module.proto");
  ASSERT_EQ(files[0].service_size(), 1);
  EXPECT_EQ(files[0].service(0).name(), "ModuleService");
  EXPECT_EQ(files[0].service(0).method_size(), 12);

  // A file by name comes with the dependencies not sent before.
  reflection::ServerReflectionRequest by_name;
  by_name.set_file_by_filename("plugin/grpc_stdio.proto");
  EXPECT_THAT(fileNames(ask(*stream, by_name)), Contains("google/protobuf/empty.proto"));

  // A method name is a symbol too.
  reflection::ServerReflectionRequest method;
  method.set_file_containing_symbol("plugin.GRPCController.Shutdown");
  EXPECT_THAT(fileNames(ask(*stream, method)), Contains("plugin/grpc_controller.proto"));

  // Asked again on the same stream, by name or by a symbol inside, a file
  // comes again. Only the dependencies sent before stay behind; the
  // framework's v1alpha, though, answers with every file of the stream so
  // far, so for it only the file itself counts.
  std::vector<std::string> again = fileNames(ask(*stream, by_name));
  EXPECT_THAT(again, Contains("plugin/grpc_stdio.proto"));
  if (GetParam() == "v1") {
    EXPECT_THAT(again, ElementsAre("plugin/grpc_stdio.proto"));
  }
  again = fileNames(ask(*stream, symbol));
  EXPECT_THAT(again, Contains("quorvane/module/v1/module.proto"));
  if (GetParam() == "v1") {
    EXPECT_THAT(again, ElementsAre("quorvane/module/v1/module.proto"));
  }

  reflection::ServerReflectionRequest unknown;
  unknown.set_file_containing_symbol("no.such.Symbol");
  reflection::ServerReflectionResponse missing = ask(*stream, unknown);
  ASSERT_TRUE(missing.has_error_response());
  EXPECT_EQ(missing.error_response().error_code(), grpc::StatusCode::NOT_FOUND);

  stream->WritesDone();
  EXPECT_TRUE(stream->Finish().ok());
  shutdownCleanly(*m);
}

INSTANTIATE_TEST_SUITE_P(BothVersions, ReflectionTest, ::testing::Values("v1alpha", "v1"));

// --- multiplexing ---

// Connections the module has accepted on its listening port, from the
// system's table of TCP sockets: the table's lines, to show when a count
// is not the one expected.
std::vector<std::string> establishedOn(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  std::vector<std::string> found;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    int local_port = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    if (local_port == port && state == "01") found.push_back(line);
  }
  return found;
}

int portOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

TEST(MuxTest, StreamsOfOneConnectionServeCallsConcurrently) {
  host::StartOptions options;  // with TLS on every stream
  options.multiplex = true;
  auto m = start(kStdioModuleExe, options);
  ASSERT_TRUE(m);
  EXPECT_THAT(m->handshake_line(),
              MatchesRegex("1\\|1\\|tcp\\|127\\.0\\.0\\.1:[0-9]+\\|grpc\\|[A-Za-z0-9+/]+\\|true\n"));

  std::shared_ptr<grpc::Channel> a, b, c;
  ASSERT_TRUE(m->OpenChannel(&a).ok());
  ASSERT_TRUE(m->OpenChannel(&b).ok());
  ASSERT_TRUE(m->OpenChannel(&c).ok());

  // A Run stream stays open on the third while the other two answer.
  auto run_stub = modulev1::ModuleService::NewStub(c);
  grpc::ClientContext run_ctx;
  auto run = run_stub->Run(&run_ctx, modulev1::RunRequest());
  std::atomic<bool> run_ended{false};
  std::thread run_reader([&] {
    modulev1::RunResponse part;
    while (run->Read(&part)) {
    }
    run_ended = true;
  });

  auto infos = [](std::shared_ptr<grpc::Channel> channel) {
    auto stub = modulev1::ModuleService::NewStub(channel);
    for (int i = 0; i < 20; ++i) {
      grpc::ClientContext ctx;
      ctx.set_deadline(deadline());
      modulev1::InfoResponse info;
      grpc::Status status = stub->Info(&ctx, modulev1::InfoRequest(), &info);
      ASSERT_TRUE(status.ok()) << status.error_message();
      EXPECT_EQ(info.kind(), "stdio-test");
    }
  };
  std::thread on_a(infos, a), on_b(infos, b);
  on_a.join();
  on_b.join();

  // All of it, and the host's first channel, over the one TCP connection.
  EXPECT_GE(m->mux()->session().NumStreams(), 4);
  std::vector<std::string> connections = establishedOn(portOf(m->handshake().address));
  EXPECT_EQ(connections.size(), 1u) << ::testing::PrintToString(connections);

  // Run was still open after forty calls beside it; it ends only because
  // the host ends it now.
  EXPECT_FALSE(run_ended);
  run_ctx.TryCancel();
  run_reader.join();
  EXPECT_EQ(run->Finish().error_code(), grpc::StatusCode::CANCELLED);

  shutdownCleanly(*m);
}

// Every stream is secured on its own: over the one connection, a stream
// showing the certificate the host handed over is served, one showing
// another certificate or speaking plaintext is not.
TEST(MuxTest, EachStreamHasItsOwnMutualTLS) {
  serve::Certificate host_cert, stranger;
  ASSERT_TRUE(serve::GenerateCertificate(&host_cert).ok());
  ASSERT_TRUE(serve::GenerateCertificate(&stranger).ok());
  host::ProcessSpec launch;
  launch.path = kKafkaExe;
  launch.unset = {"PLUGIN_MIN_PORT", "PLUGIN_MAX_PORT"};
  launch.set = {{std::string(serve::kHandshake.MagicCookieKey), std::string(serve::kHandshake.MagicCookieValue)},
                {"PLUGIN_CLIENT_CERT", host_cert.cert_pem},
                {"PLUGIN_MULTIPLEX_GRPC", "true"}};
  std::unique_ptr<host::Process> p;
  ASSERT_TRUE(host::Process::Start(launch, &p).ok());
  std::string line;
  ASSERT_TRUE(p->ReadStdoutLine(kWait, &line).ok());
  host::HandshakeReply reply;
  ASSERT_TRUE(host::ParseHandshakeLine(line, {1}, &reply).ok()) << line;
  std::string server_pem;
  ASSERT_TRUE(serve::CertificateDERToPEM(reply.server_cert_der, &server_pem).ok());

  std::shared_ptr<serve::MuxTLS> trusted, untrusted;
  ASSERT_TRUE(serve::MuxTLS::Client(host_cert.cert_pem, host_cert.key_pem, server_pem, "localhost", &trusted).ok());
  ASSERT_TRUE(serve::MuxTLS::Client(stranger.cert_pem, stranger.key_pem, server_pem, "localhost", &untrusted).ok());

  int fd = -1;
  ASSERT_TRUE(serve::DialTCP(reply.address, &fd).ok());
  std::unique_ptr<serve::MuxSession> session;
  ASSERT_TRUE(serve::MuxSession::Client(serve::NewSocketConn(fd), serve::MuxConfig(), &session).ok());
  std::vector<std::unique_ptr<serve::StreamBridge>> bridges;
  auto infoOver = [&](std::shared_ptr<const serve::MuxTLS> tls) {
    std::shared_ptr<serve::MuxStream> stream;
    EXPECT_TRUE(session->Open(&stream).ok());
    int app_fd = -1;
    std::unique_ptr<serve::StreamBridge> bridge;
    EXPECT_TRUE(serve::StreamBridge::Start(stream, tls, &app_fd, &bridge).ok());
    bridges.push_back(std::move(bridge));
    auto stub = modulev1::ModuleService::NewStub(
        grpc::CreateCustomInsecureChannelFromFd("localhost", app_fd, grpc::ChannelArguments()));
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(3));
    modulev1::InfoResponse info;
    return stub->Info(&ctx, modulev1::InfoRequest(), &info).ok();
  };
  EXPECT_FALSE(infoOver(untrusted));
  EXPECT_FALSE(infoOver(nullptr));
  EXPECT_TRUE(infoOver(trusted));

  bridges.clear();
  session.reset();  // the host's connection ends, and with it serving
  auto status = p->Wait(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->String(), "exit status 0");
}

// Only a true value multiplexes; any non-empty value adds the seventh field.
TEST(MuxTest, OnlyATrueValueMultiplexes) {
  struct Case {
    const char* value;
    bool multiplexes;
  };
  for (const Case& c : {Case{"false", false}, Case{"0", false}, Case{"yes", false}, Case{"1", true}, Case{"TRUE", true},
                        Case{"t", true}}) {
    host::StartOptions options;
    options.tls = false;
    options.multiplex = c.multiplexes;
    options.env["PLUGIN_MULTIPLEX_GRPC"] = c.value;
    auto m = start(kKafkaExe, options);
    ASSERT_TRUE(m) << c.value;
    EXPECT_THAT(m->handshake_line(), HasSubstr("||true\n")) << c.value;
    EXPECT_EQ(m->mux() != nullptr, c.multiplexes) << c.value;
    modulev1::InfoResponse info;
    grpc::Status status = m->Info(&info);
    EXPECT_TRUE(status.ok()) << c.value << ": " << status.error_message();
    shutdownCleanly(*m);
  }
}

TEST(MuxTest, WithoutAConnectionServingEndsAfterFiveSeconds) {
  host::ProcessSpec launch;
  launch.path = kKafkaExe;
  launch.unset = {"PLUGIN_MIN_PORT", "PLUGIN_MAX_PORT", "PLUGIN_CLIENT_CERT"};
  launch.set = {{std::string(serve::kHandshake.MagicCookieKey), std::string(serve::kHandshake.MagicCookieValue)},
                {"PLUGIN_MULTIPLEX_GRPC", "true"}};
  std::unique_ptr<host::Process> p;
  ASSERT_TRUE(host::Process::Start(launch, &p).ok());
  auto started = std::chrono::steady_clock::now();
  std::string line;
  ASSERT_TRUE(p->ReadStdoutLine(kWait, &line).ok());
  std::string err;
  std::mutex mu;
  p->Drain([&](host::Stream s, std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mu);
    if (s == host::Stream::kStderr) err.append(bytes);
  });
  auto status = p->Wait(kWait);
  ASSERT_TRUE(status);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4900));
  EXPECT_EQ(status->String(), "exit status 0");
  p.reset();
  EXPECT_THAT(err, HasSubstr("[ERROR] serve: grpc server: error=\"timed out waiting for connection to be "
                             "established\"\n"));
}

// --- shutdown ---

// The host's end of one Run stream, read until it ends.
class runStream {
 public:
  explicit runStream(host::ModuleProcess& m) : stub_(modulev1::ModuleService::NewStub(m.channel())) {
    stream_ = stub_->Run(&ctx_, modulev1::RunRequest());
    reader_ = std::thread([this] {
      modulev1::RunResponse part;
      while (stream_->Read(&part)) {
      }
    });
  }
  // A test that gives up before Finish ends the stream rather than the
  // whole test program.
  ~runStream() {
    if (!reader_.joinable()) return;
    ctx_.TryCancel();
    reader_.join();
    stream_->Finish();
  }
  grpc::Status Finish() {
    reader_.join();
    return stream_->Finish();
  }

 private:
  std::unique_ptr<modulev1::ModuleService::Stub> stub_;
  grpc::ClientContext ctx_;
  std::unique_ptr<grpc::ClientReader<modulev1::RunResponse>> stream_;
  std::thread reader_;
};

grpc::Status callShutdown(host::ModuleProcess& m) {
  auto controller = plugin::GRPCController::NewStub(m.channel());
  grpc::ClientContext ctx;
  ctx.set_deadline(deadline());
  plugin::Empty resp;
  return controller->Shutdown(&ctx, plugin::Empty(), &resp);
}

bool runStarted(host::ModuleProcess& m) {
  return eventually([&] { return m.Forwarded(plugin::StdioData::STDERR).find("run started") != std::string::npos; });
}

class ShutdownTest : public ::testing::TestWithParam<bool> {};

// The answer to Shutdown was lost about every other time over a multiplexed
// connection, so it is asked for a dozen times; a Run in flight must not
// keep the answer or the end of the process waiting.
TEST_P(ShutdownTest, TheAnswerReachesTheHostEveryTimeAndARunInFlightEnds) {
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    host::StartOptions options;
    options.multiplex = GetParam();
    auto m = start(kStdioModuleExe, options);
    ASSERT_TRUE(m);
    runStream run(*m);
    ASSERT_TRUE(runStarted(*m));

    grpc::Status status = callShutdown(*m);
    EXPECT_TRUE(status.ok()) << status.error_code() << ": " << status.error_message();
    auto ended = m->Wait(kWait);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->String(), "exit status 0");
    run.Finish();
  }
}

// A module whose Run never looks at its context: the process does not wait
// for it. (It used to end
// only through its five-second last resort; the bound below lies between
// that and the short grace it has now.)
TEST_P(ShutdownTest, AModuleDeafToItsContextDoesNotHoldTheProcess) {
  host::StartOptions options;
  options.multiplex = GetParam();
  options.env["STDIO_TEST_MODULE_RUN"] = "deaf";
  auto m = start(kStdioModuleExe, options);
  ASSERT_TRUE(m);
  runStream run(*m);
  ASSERT_TRUE(runStarted(*m));

  grpc::Status status = callShutdown(*m);
  EXPECT_TRUE(status.ok()) << status.error_code() << ": " << status.error_message();
  auto ended = m->Wait(4 * base::kSecond);
  ASSERT_TRUE(ended) << "the module still runs";
  EXPECT_EQ(ended->String(), "exit status 0");
  run.Finish();
}

INSTANTIATE_TEST_SUITE_P(DirectAndMultiplexed, ShutdownTest, ::testing::Bool());

// --- the interrupt ---

TEST(InterruptTest, SIGINTIsIgnoredAndShutdownStillEndsTheModule) {
  host::StartOptions options;
  options.tls = false;
  auto m = start(kKafkaExe, options);
  ASSERT_TRUE(m);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(::kill(pid_t(m->pid()), SIGINT), 0);
  EXPECT_FALSE(m->Wait(std::chrono::milliseconds(300)));
  modulev1::InfoResponse info;
  EXPECT_TRUE(m->Info(&info).ok());
  shutdownCleanly(*m);
  // Counted at trace level, below the logger's level.
  EXPECT_THAT(m->Stderr(), Not(HasSubstr("interrupt")));
}

}  // namespace

// teldrix-host: starts a module executable the way the topology host does and
// shows what it answers.
//
//   teldrix-host [--insecure] info <module-executable>
//   teldrix-host [--insecure] health <module-executable>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/format.h"
#include "base/time.h"
#include "host/module_process.h"

namespace {

constexpr char kUsage[] =
    "usage: teldrix-host [--insecure] <command> <module-executable>\n"
    "\n"
    "Starts the module as the host does (handshake, mutual TLS unless\n"
    "--insecure), asks it one thing, prints the answer and stops it.\n"
    "\n"
    "commands:\n"
    "  info     the module's kind, version, protocol version and capabilities\n"
    "  health   the module's health record\n";

void printInfo(const modulev1::InfoResponse& info) {
  std::vector<std::string> words(info.capabilities().begin(), info.capabilities().end());
  fmt::print("kind:         {}\n", info.kind());
  fmt::print("version:      {}\n", info.version());
  fmt::print("description:  {}\n", info.description());
  fmt::print("protocol:     {}.{}\n", info.module().major(), info.module().minor());
  fmt::print("capabilities: {}\n", words.empty() ? "(none)" : fmt::format("{}", fmt::join(words, ", ")));
}

void printHealth(const modulev1::HealthResponse& health) {
  fmt::print("connected:    {}\n", health.disconnected() ? "no" : "yes");
  fmt::print("error:        {}\n", health.has_error() ? health.error() : "(none)");
  fmt::print("note:         {}\n", health.note().empty() ? "(none)" : health.note());
  fmt::print("pace:         {}\n", base::FormatDuration(base::Duration(health.pace())));
  fmt::print("catalogue:    {}\n", health.catalogue());
}

int fail(std::string_view message) {
  fmt::print(stderr, "teldrix-host: {}\n", message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  bool tls = true;
  if (!args.empty() && args.front() == "--insecure") {
    tls = false;
    args.erase(args.begin());
  }
  if (args.size() != 2 || (args[0] != "info" && args[0] != "health")) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  host::StartOptions options;
  options.path = std::string(args[1]);
  options.tls = tls;
  // The module's log lines and failure texts go where ours go.
  options.on_stderr = [](std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stderr); };
  std::unique_ptr<host::ModuleProcess> module;
  if (base::Error err = host::ModuleProcess::Start(options, &module)) return fail(err.Text());

  int code = 0;
  if (args[0] == "info") {
    modulev1::InfoResponse info;
    grpc::Status status = module->Info(&info);
    if (status.ok()) {
      printInfo(info);
    } else {
      code = fail(fmt::format("Info: status {}: {}", int(status.error_code()), status.error_message()));
    }
  } else {
    modulev1::HealthResponse health;
    grpc::Status status = module->Health(&health);
    if (status.ok()) {
      printHealth(health);
    } else {
      code = fail(fmt::format("Health: status {}: {}", int(status.error_code()), status.error_message()));
    }
  }

  host::ExitStatus exit_status;
  if (base::Error err = module->Shutdown(5 * base::kSecond, &exit_status)) return fail(err.Text());
  if (!exit_status.Success()) return fail(fmt::format("the module ended with {}", exit_status.String()));
  return code;
}

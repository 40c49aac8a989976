// teldrix-host: starts a module executable the way the topology host does and
// shows what it answers.
//
//   teldrix-host [--insecure] info <module-executable>
//   teldrix-host [--insecure] health <module-executable>
//   teldrix-host [--insecure] run [--cycles N | --once] [--redraw | --scroll] <config.yaml>
//   teldrix-host [--insecure] serve [--listen 127.0.0.1:PORT] <config.yaml>
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/format.h"
#include "base/time.h"
#include "host/module_process.h"
#include "host/run_command.h"
#include "host/serve_command.h"

namespace {

constexpr char kUsage[] =
    "usage: teldrix-host [--insecure] <command> <module-executable>\n"
    "\n"
    "Starts the module as the host does (handshake, mutual TLS unless\n"
    "--insecure), asks it one thing, prints the answer and stops it.\n"
    "\n"
    "commands:\n"
    "  info     the module's kind, version, protocol version and capabilities\n"
    "  health   the module's health record\n"
    "\n"
    "       teldrix-host [--insecure] run [--cycles N | --once] [--redraw | --scroll] <config.yaml>\n"
    "\n"
    "  run      starts every module of the host configuration file, configures\n"
    "           it with its options block and shows its live world and events\n"
    "           until Ctrl-C (or N change sets per module); see host/README.md\n"
    "           for the file's format. --redraw (the default on a terminal)\n"
    "           redraws the table in place, --scroll prints one report after\n"
    "           the other.\n"
    "\n"
    "       teldrix-host [--insecure] serve [--listen 127.0.0.1:PORT] <config.yaml>\n"
    "\n"
    "  serve    runs the modules as run does and serves a live page of their\n"
    "           world (graph, events, health, series) at the listen address,\n"
    "           loopback only (default 127.0.0.1:8470; port 0 takes a free one).\n";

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

const char* program = "teldrix-host";

// Set by Ctrl-C (SIGINT) or SIGTERM while modules run.
std::atomic<bool> interrupted{false};

void interrupt(int) { interrupted = true; }

// The folder of this executable, where modules without a path are looked for.
std::string exeDir(const char* argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0, ec);
  return self.parent_path().string();
}

// The arguments "[flags] CONFIG" of a command that runs modules. `flag`
// takes the argument at i (and may step over its value): it returns
// kNotAFlag when the argument is not one of the command's, 0 when it took
// it, or an exit status. Returns 0 when the command may run, with Ctrl-C and
// SIGTERM caught, or the exit status.
constexpr int kNotAFlag = -1;
template <typename Flag>
int readArguments(const std::vector<std::string_view>& args, std::string* config, Flag flag) {
  for (size_t i = 0; i < args.size(); ++i) {
    int taken = flag(i);
    if (taken > 0) return taken;
    if (taken == 0) continue;
    if (!config->empty() || args[i].starts_with("-")) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    *config = std::string(args[i]);
  }
  if (config->empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Ctrl-C reaches the modules too; they ignore it and wait for Shutdown.
  std::signal(SIGINT, interrupt);
  std::signal(SIGTERM, interrupt);
  return 0;
}

int runCommand(bool tls, std::vector<std::string_view> args) {
  host::RunOptions options;
  options.tls = tls;
  options.redraw = isatty(fileno(stdout)) != 0;
  options.exeDir = exeDir(program);
  int status = readArguments(args, &options.config, [&](size_t& i) {
    if (args[i] == "--once") {
      options.cycles = 1;
    } else if (args[i] == "--cycles" && i + 1 < args.size()) {
      options.cycles = std::atoi(std::string(args[++i]).c_str());
      if (options.cycles <= 0) return fail("--cycles wants a positive number");
    } else if (args[i] == "--redraw") {
      options.redraw = true;
    } else if (args[i] == "--scroll") {
      options.redraw = false;
    } else {
      return kNotAFlag;
    }
    return 0;
  });
  if (status != 0) return status;
  return host::RunModules(options, interrupted, stdout);
}

int serveCommand(bool tls, std::vector<std::string_view> args) {
  host::ServeOptions options;
  options.tls = tls;
  options.exeDir = exeDir(program);
  int status = readArguments(args, &options.config, [&](size_t& i) {
    if (args[i] == "--listen" && i + 1 < args.size()) {
      options.listen = std::string(args[++i]);
    } else if (args[i].starts_with("--listen=")) {
      options.listen = std::string(args[i].substr(9));
    } else {
      return kNotAFlag;
    }
    return 0;
  });
  if (status != 0) return status;
  return host::ServeModules(options, interrupted, stdout);
}

}  // namespace

int main(int argc, char** argv) {
  program = argv[0];
  std::vector<std::string_view> args(argv + 1, argv + argc);
  bool tls = true;
  if (!args.empty() && args.front() == "--insecure") {
    tls = false;
    args.erase(args.begin());
  }
  if (!args.empty() && args[0] == "run") return runCommand(tls, {args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "serve") return serveCommand(tls, {args.begin() + 1, args.end()});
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

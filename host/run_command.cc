#include "host/run_command.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/format.h"
#include "base/time.h"
#include "host/host_config.h"
#include "host/module_process.h"
#include "host/module_session.h"
#include "host/world_view.h"

namespace host {
namespace {

// How many recent events a redrawn screen keeps below the table.
constexpr size_t kRecentEvents = 15;

std::string statusText(const grpc::Status& s) {
  return fmt::format("status {}: {}", int(s.error_code()), s.error_message());
}

// One configured module with its stream and its world.
struct runner {
  ModuleEntry entry;
  std::unique_ptr<ModuleProcess> process;
  std::unique_ptr<RunStream> stream;
  std::thread thread;
  std::atomic<bool> done{false};
  std::atomic<int> received{0};
  // Guarded by the screen's lock.
  WorldView view;
  std::deque<std::string> recent;
  std::string head;  // the latest report's first line
};

class screen {
 public:
  screen(std::FILE* out, bool redraw) : out_(out), redraw_(redraw) {}

  void line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    fmt::print(out_, "{}\n", text);
    std::fflush(out_);
  }

  // Applies one change set of `r` and shows it.
  void show(runner& r, const Received& got, const std::vector<std::unique_ptr<runner>>& all) {
    std::string health = healthLine(r);
    std::lock_guard<std::mutex> lock(mu_);
    r.view.Apply(got.snapshot, got.changes);
    for (const model::Event& e : got.changes.Events) {
      r.recent.push_back(EventLine(e));
      if (r.recent.size() > kRecentEvents) r.recent.pop_front();
    }
    std::string head = fmt::format("== {} ({}) {} at {}: {} upserted, {} removed, {} events; {}", r.entry.name,
                                   r.entry.kind, got.snapshot ? "snapshot" : "delta",
                                   base::Time::Now().RFC3339().substr(11, 8), got.changes.Upserts.size(),
                                   got.changes.Removes.size(), got.changes.Events.size(), health);
    r.head = head;
    if (redraw_) {
      std::string page = "\x1b[H\x1b[2J";
      for (const auto& each : all) {
        if (each->head.empty()) continue;
        page += each->head + "\n" + each->view.Table();
        if (!each->recent.empty()) page += "events:\n";
        for (const std::string& e : each->recent) page += "  " + e + "\n";
        page += "\n";
      }
      std::fputs(page.c_str(), out_);
    } else {
      std::string text = head + "\n";
      for (const model::Event& e : got.changes.Events) text += "event " + EventLine(e) + "\n";
      text += r.view.Table();
      std::fputs(text.c_str(), out_);
    }
    std::fflush(out_);
  }

 private:
  static std::string healthLine(runner& r) {
    modulev1::HealthResponse h;
    grpc::Status s = r.process->Health(&h);
    if (!s.ok()) return "health: " + statusText(s);
    std::string text = h.disconnected() ? "disconnected" : "connected";
    if (h.has_error()) text += ": " + h.error();
    if (!h.note().empty()) text += " (" + h.note() + ")";
    return text;
  }

  std::mutex mu_;
  std::FILE* out_;
  const bool redraw_;
};

// Starts, checks and configures the module of one entry.
base::Error startModule(const RunOptions& options, runner& r, screen& out) {
  StartOptions start;
  start.path = r.entry.path;
  start.tls = options.tls;
  start.on_stderr = [](std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stderr); };
  if (base::Error err = ModuleProcess::Start(start, &r.process)) return err;

  modulev1::InfoResponse info;
  if (grpc::Status s = r.process->Info(&info); !s.ok()) return base::Error::New("Info: " + statusText(s));
  if (info.kind() != r.entry.kind) {
    return base::Errorf("{} serves the kind {}, not {}", r.entry.path, base::Quote(info.kind()),
                        base::Quote(r.entry.kind));
  }
  std::vector<std::string> caps(info.capabilities().begin(), info.capabilities().end());
  out.line(fmt::format("{}: {} version {}, protocol {}.{}, capabilities: {}; {} (pid {})", r.entry.name, info.kind(),
                       info.version(), info.module().major(), info.module().minor(),
                       caps.empty() ? "none" : fmt::format("{}", fmt::join(caps, ", ")), r.entry.path,
                       r.process->pid()));
  if (grpc::Status s = Configure(*r.process, r.entry); !s.ok()) {
    return base::Error::New("Configure: " + s.error_message());
  }
  return {};
}

}  // namespace

int RunModules(const RunOptions& options, const std::atomic<bool>& interrupted, std::FILE* out) {
  HostConfig config;
  if (base::Error err = LoadHostConfig(options.config, options.exeDir, &config)) {
    fmt::print(stderr, "teldrix-host: {}\n", err.Text());
    return 1;
  }
  screen view(out, options.redraw);
  std::vector<std::unique_ptr<runner>> runners;
  int code = 0;
  for (ModuleEntry& entry : config.modules) {
    auto r = std::make_unique<runner>();
    r->entry = std::move(entry);
    std::string name = r->entry.name;
    base::Error err = startModule(options, *r, view);
    // A module that was started is shut down below, whatever happened next.
    if (r->process) runners.push_back(std::move(r));
    if (err) {
      fmt::print(stderr, "teldrix-host: module {}: {}\n", name, err.Text());
      code = 1;
      break;
    }
  }

  if (code == 0) {
    for (auto& r : runners) {
      r->stream = std::make_unique<RunStream>(*r->process);
      r->thread = std::thread([&view, &runners, &options, r = r.get()] {
        Received got;
        while (r->stream->Next(&got)) {
          view.show(*r, got, runners);
          if (++r->received == options.cycles) break;
        }
        r->done = true;
      });
    }
    auto allDone = [&] {
      for (auto& r : runners) {
        if (!r->done) return false;
      }
      return true;
    };
    while (!interrupted && !allDone()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Stop the streams, then the modules.
  for (auto& r : runners) {
    if (!r->stream) continue;
    r->stream->Cancel();
    if (r->thread.joinable()) r->thread.join();
    grpc::Status end = r->stream->Finish();
    bool asked = interrupted || (options.cycles > 0 && r->received >= options.cycles);
    if (!end.ok() && !(asked && end.error_code() == grpc::StatusCode::CANCELLED)) {
      fmt::print(stderr, "teldrix-host: module {}: Run ended: {}\n", r->entry.name, statusText(end));
      code = 1;
    }
  }
  for (auto& r : runners) {
    ExitStatus status;
    if (base::Error err = r->process->Shutdown(5 * base::kSecond, &status)) {
      fmt::print(stderr, "teldrix-host: module {}: {}\n", r->entry.name, err.Text());
      code = 1;
    } else if (!status.Success()) {
      fmt::print(stderr, "teldrix-host: module {} ended with {}\n", r->entry.name, status.String());
      code = 1;
    } else {
      view.line(fmt::format("{}: stopped", r->entry.name));
    }
  }
  return code;
}

}  // namespace host

/*
 * Drives a fleet of modules from start to stop and prints what they send. Each change set goes
 * from the fleet's callback to the screen, which applies it to that module's view and then either
 * redraws the panels of the modules heard from so far or appends one report. One mutex covers both
 * the output and the updates of the panels. The panels must be sized after the fleet has started
 * and before its streams run, because they are indexed by member.
 */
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
#include "host/fleet.h"
#include "host/module_session.h"
#include "host/world_view.h"

namespace host {
namespace {

// How many recent events a redrawn screen keeps below the table.
constexpr size_t kRecentEvents = 15;

// What the screen keeps of one module.
struct panel {
  WorldView view;
  std::deque<std::string> recent;
  std::string head;  // the latest report's first line
};

class screen {
 public:
  screen(std::FILE* out, bool redraw) : out_(out), redraw_(redraw) {}

  void resize(size_t modules) { panels_.resize(modules); }

  void line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    fmt::print(out_, "{}\n", text);
    std::fflush(out_);
  }

  // Applies one change set of `m` and shows it.
  void show(Member& m, const Received& got) {
    // Fetched before the lock is taken, as this is a call to the module and would otherwise hold
    // up other output while it waits.
    std::string health = healthLine(m);
    std::lock_guard<std::mutex> lock(mu_);
    panel& r = panels_[m.index];
    r.view.Apply(got.snapshot, got.changes);
    for (const model::Event& e : got.changes.Events) {
      r.recent.push_back(EventLine(e));
      // The oldest goes first: after 20 events the last 15 remain.
      if (r.recent.size() > kRecentEvents) r.recent.pop_front();
    }
    // The substr skips the date and the "T" of the RFC 3339 time and keeps the eight characters of
    // the clock time, such as 12:34:56.
    std::string head =
        fmt::format("== {} ({}) {} at {}: {} upserted, {} removed, {} events; {}", m.entry.name, m.entry.kind,
                    got.snapshot ? "snapshot" : "delta", base::Time::Now().RFC3339().substr(11, 8),
                    got.changes.Upserts.size(), got.changes.Removes.size(), got.changes.Events.size(), health);
    r.head = head;
    if (redraw_) {
      // Moves the cursor home and clears the terminal; the page is built whole and then written in
      // one go.
      std::string page = "\x1b[H\x1b[2J";
      for (const panel& each : panels_) {
        if (each.head.empty()) continue;
        page += each.head + "\n" + each.view.Table();
        if (!each.recent.empty()) page += "events:\n";
        for (const std::string& e : each.recent) page += "  " + e + "\n";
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
  static std::string healthLine(Member& m) {
    modulev1::HealthResponse h;
    grpc::Status s = m.Process()->Health(&h);
    // A failed health call becomes part of the report, so the change set is still shown.
    if (!s.ok()) return "health: " + StatusText(s);
    std::string text = h.disconnected() ? "disconnected" : "connected";
    if (h.has_error()) text += ": " + h.error();
    if (!h.note().empty()) text += " (" + h.note() + ")";
    return text;
  }

  std::mutex mu_;
  std::FILE* out_;
  const bool redraw_;
  std::vector<panel> panels_;  // by the members' index
};

}  // namespace

int RunModules(const RunOptions& options, const std::atomic<bool>& interrupted, std::FILE* out) {
  // Declared before the fleet and so destroyed after it, since the fleet's callbacks refer to it.
  screen view(out, options.redraw);
  FleetOptions fo;
  fo.config = options.config;
  fo.exeDir = options.exeDir;
  fo.tls = options.tls;
  fo.cycles = options.cycles;
  Fleet fleet(fo, [&view](const std::string& line) { view.line(line); });
  if (fleet.Start()) {
    view.resize(fleet.members().size());
    fleet.Run([&view](Member& m, const Received& got) { view.show(m, got); });
    while (!interrupted && !fleet.AllDone()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Reached after a failed Start too, so Stop decides the exit status in both cases.
  return fleet.Stop(interrupted);
}

}  // namespace host

#include "host/serve_command.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "host/fleet.h"
#include "host/module_session.h"
#include "host/web/live_world.h"
#include "host/web/server.h"
#include "host/web/site.h"
#include "sdk/wire/host_side.h"

namespace host {
namespace {

// How long a page's series query may wait for its module.
constexpr base::Duration kQueryTimeout = 5 * base::kSecond;

// The metric catalogue of each module, by kind: what to ask for an entity.
class catalogue {
 public:
  // Asks the module once; a module without series keeps an empty list.
  void load(Member& m) {
    modulev1::MetricsResponse resp;
    grpc::Status s = m.Process()->Metrics(&resp);
    std::lock_guard<std::mutex> lock(mu_);
    auto& kinds = byModule_[m.entry.name];
    if (!s.ok()) {
      problems_[m.entry.name] = s.error_code() == grpc::StatusCode::UNIMPLEMENTED
                                    ? "the module keeps no series"
                                    : "the module's metric catalogue is unknown: " + StatusText(s);
      return;
    }
    for (const module::Metric& metric : wire::DecodeMetrics(resp.metrics())) {
      for (const model::Kind& kind : metric.Kinds) kinds[kind.str()].push_back(metric.Name);
    }
  }

  // The metrics of `kind` in module `name`; false with the reason when the
  // module has none to offer.
  bool metrics(const std::string& name, const std::string& kind, std::vector<std::string>* out,
               std::string* problem) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto p = problems_.find(name); p != problems_.end()) {
      *problem = p->second;
      return false;
    }
    out->clear();
    if (auto m = byModule_.find(name); m != byModule_.end()) {
      if (auto k = m->second.find(kind); k != m->second.end()) *out = k->second;
    }
    return true;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> byModule_;
  std::map<std::string, std::string> problems_;
};

// The health of a member as the page shows it, asked after each change set.
void noteHealth(Member& m, web::LiveWorld& live) {
  modulev1::HealthResponse h;
  grpc::Status s = m.Process()->Health(&h);
  if (s.ok()) {
    live.SetHealth(m.index, h);
  } else {
    live.SetProblem(m.index, false, "Health: " + StatusText(s));
  }
}

}  // namespace

int ServeModules(const ServeOptions& options, const std::atomic<bool>& interrupted, std::FILE* out) {
  web::Listen at;
  if (base::Error err = web::ParseListen(options.listen, &at)) {
    fmt::print(stderr, "teldrix-host: {}\n", err.Text());
    return 2;
  }
  std::mutex outMu;
  auto say = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(outMu);
    fmt::print(out, "{}\n", line);
    std::fflush(out);
  };
  FleetOptions fo;
  fo.config = options.config;
  fo.exeDir = options.exeDir;
  fo.tls = options.tls;
  // The page runs until stopped: a module whose process ends is started
  // again.
  fo.restart = true;
  Fleet fleet(fo, say);
  if (!fleet.Start()) return fleet.Stop(false);

  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& m : fleet.members()) names.emplace_back(m->entry.name, m->entry.kind);
  web::LiveWorld live(names);
  catalogue metrics;
  for (const auto& m : fleet.members()) metrics.load(*m);

  web::SeriesSource series = [&](const model::EntityRef& ref, const std::string& kind, const data::TimeWindow& window,
                                 std::vector<data::Series>* found) {
    std::string name = ref.Instance();
    Member* m = fleet.Find(name);
    if (m == nullptr) return web::Text(404, "no module " + name + " runs here\n");
    if (m->done) return web::Text(503, "module " + name + " is down: its Run stream ended: " + m->Ended() + "\n");
    data::SeriesQuery query;
    query.Entities = {ref};
    query.Window = window;
    std::string problem;
    if (!metrics.metrics(name, kind, &query.Metrics, &problem)) return web::Text(503, problem + "\n");
    if (query.Metrics.empty()) return web::Answer{};
    grpc::Status s = QuerySeries(*m->Process(), query, found, kQueryTimeout);
    if (!s.ok()) return web::Text(502, "the series query to module " + name + " failed: " + StatusText(s) + "\n");
    return web::Answer{};
  };
  web::Site site(live, series);
  web::Server server(site);
  if (base::Error err = server.Start(at)) {
    fmt::print(stderr, "teldrix-host: {}\n", err.Text());
    fleet.Stop(false);
    return 1;
  }
  say("teldrix-host: the page is at " + server.Url());

  fleet.Run([&live](Member& m, const Received& got) {
    live.Apply(m.index, got, base::Time::Now());
    noteHealth(m, live);
  });
  // A module whose stream ended is marked down, with its attempts to
  // start again, until a new process sends its first change set.
  std::vector<size_t> restartsShown(fleet.members().size());
  while (!interrupted) {
    for (const auto& m : fleet.members()) {
      std::vector<RestartAttempt> attempts = m->Restarts();
      std::vector<web::RestartView> views;
      for (const RestartAttempt& a : attempts) views.push_back({a.at, a.reason, a.outcome});
      std::string next;
      if (base::Time at = m->NextAttempt(); !at.IsZero()) {
        auto left = std::chrono::duration_cast<std::chrono::seconds>(at.Sub(base::Time::Now())).count();
        next = fmt::format("in {}s", std::max<int64_t>(left, 0));
      }
      live.SetRestarts(m->index, std::move(views), next);
      if (m->done) {
        live.SetProblem(m->index, true, "its Run stream ended: " + m->Ended());
      } else if (attempts.size() > restartsShown[m->index]) {
        live.SetProblem(m->index, false, "started again; waiting for its first change set");
      }
      restartsShown[m->index] = attempts.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  server.Stop();
  return fleet.Stop(true);
}

}  // namespace host

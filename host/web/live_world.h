// What the page shows, kept up to date from the modules' change sets: the
// world of each module, the latest events and each module's health. Change
// sets arrive on the modules' threads while the page's requests read; one
// lock guards it all.
//
//   web::LiveWorld live({{"local", "kafka"}});
//   live.Apply(0, received, base::Time::Now());   // a module's thread
//   std::string json = live.WorldJson();          // a request's thread
#ifndef TELDRIX_HOST_WEB_LIVE_WORLD_H_
#define TELDRIX_HOST_WEB_LIVE_WORLD_H_

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "host/module_session.h"
#include "host/web/page_json.h"
#include "host/world_view.h"

namespace web {

// Which entities the page's list asks for.
struct ListQuery {
  std::string text;    // in the name or reference, ignoring ASCII case; "" for all
  std::string status;  // "ok", "warn", "crit", "down", "unknown", "unhealthy" (not ok); "" for all
  std::string kind;    // "kafka/topic", ...; "" for all
  size_t limit = 200;  // how many are listed; the rest are only counted
};

class LiveWorld {
 public:
  // The modules by instance name and kind, in the order of the host's
  // configuration; `keep` is how many of the latest events the page lists.
  explicit LiveWorld(const std::vector<std::pair<std::string, std::string>>& modules, size_t keep = 60);

  // Applies one whole change set of module `index` received at `at`.
  void Apply(size_t index, const host::Received& got, base::Time at);
  // The module's health record as it answered.
  void SetHealth(size_t index, const modulev1::HealthResponse& health);
  // The module does not answer, or its Run stream has ended: `problem` says
  // how. `down` marks it down on the page.
  void SetProblem(size_t index, bool down, const std::string& problem);

  // The module's attempts to start again, and when the next one comes
  // ("in 4s"; empty when none waits).
  void SetRestarts(size_t index, std::vector<RestartView> restarts, std::string next);

  // Grows with every change that the page shows.
  uint64_t version() const;
  std::string WorldJson() const;
  // What the graph shows for `focus` (see SelectScene).
  Scene SceneFor(std::string_view focus, const SceneLimits& limits = {}) const;
  // The entities that match `query`, the unhealthy first (see ListQuery).
  std::string ListJson(const struct ListQuery& query) const;
  // The entity's JSON (see EntityJson); false when no module holds it.
  bool Entity(std::string_view ref, std::string* json, std::string* kind) const;

 private:
  mutable std::mutex mu_;
  uint64_t version_ = 0;
  std::vector<ModuleView> modules_;
  std::vector<host::WorldView> worlds_;
  std::deque<model::Event> events_;  // oldest first
  const size_t keep_;
};

}  // namespace web

#endif  // TELDRIX_HOST_WEB_LIVE_WORLD_H_

/*
 * Merges what the modules report into shared state and builds the page's answers from it. modules_
 * and worlds_ run in parallel: one index names the same module in both, so a single range check
 * covers them. Writers raise version_ when they change something, and each reader builds its whole
 * answer under the lock, so WorldJson's version matches its content. The mutex is not recursive: a
 * method that holds it must not call another locking method of the class.
 */
#include "host/web/live_world.h"

#include <algorithm>
#include <map>

#include "host/web/json.h"

namespace web {

LiveWorld::LiveWorld(const std::vector<std::pair<std::string, std::string>>& modules, size_t keep) : keep_(keep) {
  for (const auto& [name, kind] : modules) {
    ModuleView m;
    m.name = name;
    m.kind = kind;
    modules_.push_back(m);
  }
  worlds_.resize(modules_.size());
}

// The entity and edge counts are read after the world has taken the change set, so they describe
// the merged world and not the size of the delta. An index out of range is ignored.
void LiveWorld::Apply(size_t index, const host::Received& got, base::Time at) {
  std::lock_guard<std::mutex> lock(mu_);
  if (index >= modules_.size()) return;
  host::WorldView& w = worlds_[index];
  w.Apply(got.snapshot, got.changes);
  ModuleView& m = modules_[index];
  for (const model::Entity& e : got.changes.Upserts) {
    // A delta without a cluster entity leaves clusterDown as the last one set it.
    if (e.Kind.str() == "kafka/cluster") m.clusterDown = e.Status.Level == model::StatusDown;
  }
  m.received++;
  m.last = at;
  m.entities = int(w.entities().size());
  m.edges = int(w.edges().size());
  for (const model::Event& e : got.changes.Events) {
    events_.push_back(e);
    if (events_.size() > keep_) events_.pop_front();
  }
  version_++;
}

// Call it after Apply for the same poll: lastGood takes the time of the latest change set, not of
// this answer, and depends on the clusterDown that Apply has set.
void LiveWorld::SetHealth(size_t index, const modulev1::HealthResponse& health) {
  std::lock_guard<std::mutex> lock(mu_);
  if (index >= modules_.size()) return;
  ModuleView& m = modules_[index];
  m.answered = true;
  m.down = false;
  m.problem.clear();
  m.disconnected = health.disconnected();
  m.hasError = health.has_error();
  m.error = health.error();
  m.note = health.note();
  // The change set just read came while all was well.
  if (!m.disconnected && !m.clusterDown && !m.last.IsZero()) m.lastGood = m.last;
  version_++;
}

void LiveWorld::SetProblem(size_t index, bool down, const std::string& problem) {
  std::lock_guard<std::mutex> lock(mu_);
  if (index >= modules_.size()) return;
  ModuleView& m = modules_[index];
  // Reporting the same problem again leaves the version alone, so ten identical failures raise it
  // once. SetHealth clears the text, so the problem counts as new after a good answer.
  if (m.down == down && m.problem == problem) return;
  m.down = down;
  m.problem = problem;
  m.answered = false;
  version_++;
}

void LiveWorld::SetRestarts(size_t index, std::vector<RestartView> restarts, std::string next) {
  std::lock_guard<std::mutex> lock(mu_);
  if (index >= modules_.size()) return;
  ModuleView& m = modules_[index];
  if (m.restarts.size() == restarts.size() && m.restartNext == next) return;
  m.restarts = std::move(restarts);
  m.restartNext = std::move(next);
  version_++;
}

uint64_t LiveWorld::version() const {
  std::lock_guard<std::mutex> lock(mu_);
  return version_;
}

std::string LiveWorld::WorldJson() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Qualified because the member of the same name hides the free function.
  return web::WorldJson(version_, modules_, events_);
}

Scene LiveWorld::SceneFor(std::string_view focus, const SceneLimits& limits) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<SceneSource> all;
  for (size_t i = 0; i < worlds_.size(); ++i) {
    all.push_back({&worlds_[i], Freshness{modules_[i].Stale(), modules_[i].lastGood}});
  }
  return SelectScene(all, focus, limits);
}

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool containsFolded(std::string_view hay, std::string_view needle) {
  // Needed for an empty hay too, where std::search returns the end and would read as no match.
  if (needle.empty()) return true;
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                        [](char a, char b) { return lower(a) == lower(b); });
  return it != hay.end();
}

}  // namespace

std::string LiveWorld::ListJson(const ListQuery& q) const {
  std::lock_guard<std::mutex> lock(mu_);
  struct item {
    const model::Entity* e;
    size_t module;
    int rank;
  };
  std::vector<item> matched;
  std::map<std::string, size_t> byStatus;
  size_t total = 0;
  for (size_t i = 0; i < worlds_.size(); ++i) {
    for (const auto& [ref, e] : worlds_[i].entities()) {
      total++;
      if (!q.kind.empty() && e.Kind.str() != q.kind) continue;
      if (!containsFolded(e.Name, q.text) && !containsFolded(ref, q.text)) continue;
      std::string status = model::String(e.Status.Level);
      // Counted after the kind and text filters but before the status filter, so the page still
      // learns how many entities each other status would give.
      byStatus[status]++;
      if (!q.status.empty() && q.status != status && !(q.status == "unhealthy" && status != "ok")) continue;
      matched.push_back({&e, i, StatusRank(status)});
    }
  }
  size_t shown = std::min(matched.size(), q.limit);
  // Only the first `shown` items are put in order. The sort is not stable, so equal names fall
  // back to the reference to keep the list steady between requests.
  std::partial_sort(matched.begin(), matched.begin() + shown, matched.end(), [](const item& a, const item& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.e->Kind.str() != b.e->Kind.str()) return a.e->Kind.str() < b.e->Kind.str();
    return a.e->Name != b.e->Name ? a.e->Name < b.e->Name : a.e->Ref.str() < b.e->Ref.str();
  });
  Json j;
  j.Open('{').Key("total").Number(double(total)).Key("matched").Number(double(matched.size()));
  j.Key("byStatus").Open('{');
  for (const auto& [status, n] : byStatus) j.Key(status).Number(double(n));
  j.Close('}');
  j.Key("items").Open('[');
  for (size_t k = 0; k < shown; ++k) {
    const model::Entity& e = *matched[k].e;
    const ModuleView& m = modules_[matched[k].module];
    j.Open('{').Key("ref").String(e.Ref.str()).Key("name").String(e.Name).Key("kind").String(e.Kind.str());
    j.Key("status").String(model::String(e.Status.Level)).Key("reason").String(e.Status.Reason);
    j.Key("stale").Bool(m.Stale()).Close('}');
  }
  j.Close(']').Close('}');
  return j.Take();
}

bool LiveWorld::Entity(std::string_view ref, std::string* json, std::string* kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const host::WorldView& w : worlds_) {
    const model::Entity* e = w.Find(ref);
    if (e == nullptr) continue;
    std::vector<model::Edge> edges;
    std::map<std::string, std::string> names;
    for (const auto& [key, edge] : w.edges()) {
      if (key.From.str() != ref && key.To.str() != ref) continue;
      edges.push_back(edge);
      // The other end of the edge. It gets a name only if this same world holds it; otherwise the
      // edge is listed without an entry in names.
      const std::string& peer = key.From.str() == ref ? key.To.str() : key.From.str();
      if (const model::Entity* other = w.Find(peer)) names[peer] = other->Name;
    }
    *json = EntityJson(*e, edges, names);
    *kind = e->Kind.str();
    return true;
  }
  return false;
}

}  // namespace web

#include "host/web/live_world.h"

#include <map>

#include "host/web/graph_dot.h"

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

void LiveWorld::Apply(size_t index, const host::Received& got, base::Time at) {
  std::lock_guard<std::mutex> lock(mu_);
  if (index >= modules_.size()) return;
  host::WorldView& w = worlds_[index];
  w.Apply(got.snapshot, got.changes);
  if (got.snapshot || !got.changes.Empty()) worldVersion_++;
  ModuleView& m = modules_[index];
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
  version_++;
}

void LiveWorld::SetProblem(size_t index, bool down, const std::string& problem) {
  std::lock_guard<std::mutex> lock(mu_);
  if (index >= modules_.size()) return;
  ModuleView& m = modules_[index];
  if (m.down == down && m.problem == problem) return;
  m.down = down;
  m.problem = problem;
  m.answered = false;
  version_++;
}

uint64_t LiveWorld::version() const {
  std::lock_guard<std::mutex> lock(mu_);
  return version_;
}

std::string LiveWorld::WorldJson() const {
  std::lock_guard<std::mutex> lock(mu_);
  return web::WorldJson(version_, modules_, events_);
}

std::string LiveWorld::Dot(uint64_t* version) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<const host::WorldView*> all;
  for (const host::WorldView& w : worlds_) all.push_back(&w);
  *version = worldVersion_;
  return GraphDot(all);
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

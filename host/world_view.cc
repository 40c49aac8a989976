/*
 * Keeps a module's entities and edges in two ordered maps and renders them as text. Apply is the
 * one method that changes the maps; the lookups and Table only read them. For each row Table asks
 * KeyAttributes which attributes to print and Show how to print them, and Show passes numbers in
 * seconds on to Duration. EventLine needs no world and formats an event by itself.
 */
#include "host/world_view.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "sdk/model/status.h"

namespace host {

// Removals run before upserts, so an entity named in both ends up present. An upsert replaces the
// whole stored entity and merges no attributes. Removing an entity leaves its edges in place; the
// change set must list those in RemoveEdges.
void WorldView::Apply(bool snapshot, const model::ChangeSet& changes) {
  if (snapshot) {
    entities_.clear();
    edges_.clear();
  }
  for (const model::EntityRef& r : changes.Removes) entities_.erase(r.str());
  for (const model::EdgeKey& k : changes.RemoveEdges) edges_.erase(k);
  for (const model::Entity& e : changes.Upserts) entities_[e.Ref.str()] = e;
  for (const model::Edge& e : changes.Edges) edges_[e.Key()] = e;
}

// The pointer leads into the map: it stays valid until that entity is erased or a snapshot clears
// the world, and a later upsert changes what it points to.
const model::Entity* WorldView::Find(std::string_view ref) const {
  auto it = entities_.find(std::string(ref));
  return it == entities_.end() ? nullptr : &it->second;
}

bool WorldView::HasEdge(std::string_view from, std::string_view to, std::string_view rel) const {
  return edges_.count(model::EdgeKey{model::EntityRef(from), model::EntityRef(to), model::Relation(rel)}) != 0;
}

std::vector<const model::Entity*> WorldView::OfKind(std::string_view kind) const {
  std::vector<const model::Entity*> out;
  // The map is sorted by reference text, so the result needs no sort of its own.
  for (const auto& [ref, e] : entities_) {
    if (e.Kind == kind) out.push_back(&e);
  }
  return out;
}

std::string Duration(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return fmt::format("{}", seconds);
  // Beyond this size the number is printed without being split, which keeps llround and the
  // integer arithmetic within range.
  if (seconds >= 1e15) return fmt::format("{:.0f}s", seconds);
  // Rounding comes before the split so that it carries over: 59.6 becomes 60 and prints "1m0s",
  // never "60s". For 3605, h is 1, m is 60 % 60 = 0 and s is 5. Hours are the largest unit, so a
  // day is "24h0m0s".
  auto whole = static_cast<int64_t>(std::llround(seconds));
  int64_t h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
  if (h > 0) return fmt::format("{}h{}m{}s", h, m, s);
  if (m > 0) return fmt::format("{}m{}s", m, s);
  return fmt::format("{}s", s);
}

std::string Show(const model::Value& v) {
  if (v.Type() != model::TypeNumber) return v.String();
  double n = v.Num();
  if (v.Unit() == model::Unit("seconds")) return Duration(n);
  // The bound keeps the cast to int64_t in range; larger whole numbers fall through and print with
  // ".0".
  if (std::isfinite(n) && n == std::trunc(n) && std::fabs(n) < 1e15) return fmt::format("{}", int64_t(n));
  return fmt::format("{:.1f}", n);
}

std::vector<std::string> KeyAttributes(std::string_view kind, const model::AttrMap& attrs) {
  // The transparent comparator std::less<> lets find() take the string_view without building a
  // string.
  static const std::map<std::string, std::vector<std::string>, std::less<>> known = {
      {"kafka/cluster", {"brokers", "controller", "topics", "groups", "under_replicated", "offline_partitions"}},
      {"kafka/broker", {"host", "port", "controller", "leaders", "replicas", "rack"}},
      {"kafka/topic", {"partitions", "replication_factor", "messages", "messages_in", "under_replicated"}},
      {"kafka/group", {"state", "members", "lag", "lag_seconds", "progress", "consumed"}},
  };
  std::vector<std::string> keys;
  auto it = known.find(kind);
  if (it == known.end()) {
    for (const auto& [key, value] : attrs) keys.push_back(key);
    return keys;
  }
  // The order comes from the list above, not from `attrs`. Absent keys are skipped, so callers may
  // use at() on the result, and attributes not listed stay out of the table.
  for (const std::string& key : it->second) {
    if (attrs.count(key)) keys.push_back(key);
  }
  return keys;
}

std::string WorldView::Table() const {
  std::vector<const model::Entity*> rows;
  for (const auto& [ref, e] : entities_) rows.push_back(&e);
  std::sort(rows.begin(), rows.end(), [](const model::Entity* a, const model::Entity* b) {
    // The reference breaks ties, so entities with the same kind and name keep a fixed order.
    return std::tie(a->Kind, a->Name, a->Ref) < std::tie(b->Kind, b->Name, b->Ref);
  });

  struct line {
    std::string kind, name, status, reason, attrs;
  };
  // The headings are a line like the others, so they count towards the column widths.
  std::vector<line> lines = {{"KIND", "NAME", "STATUS", "REASON", "ATTRIBUTES"}};
  for (const model::Entity* e : rows) {
    std::string attrs;
    for (const std::string& key : KeyAttributes(e->Kind.str(), e->Attrs)) {
      if (!attrs.empty()) attrs += ' ';
      attrs += key + "=";
      // A lag placed beyond the oldest end offset the module remembers.
      if (key == "lag_seconds") {
        auto estimated = e->Attrs.find("lag_seconds_estimated");
        if (estimated != e->Attrs.end() && estimated->second.Bool()) attrs += '~';
      }
      attrs += Show(e->Attrs.at(key));
    }
    lines.push_back({e->Kind.str(), e->Name, model::String(e->Status.Level), e->Status.Reason, attrs});
  }
  size_t kind = 0, name = 0, status = 0, reason = 0;
  for (const line& l : lines) {
    kind = std::max(kind, l.kind.size());
    name = std::max(name, l.name.size());
    status = std::max(status, l.status.size());
    reason = std::max(reason, l.reason.size());
  }
  std::string out;
  for (const line& l : lines) {
    std::string text = fmt::format("{:<{}}  {:<{}}  {:<{}}  {:<{}}  {}", l.kind, kind, l.name, name, l.status, status,
                                   l.reason, reason, l.attrs);
    // Cuts the padding that an entity without attributes would leave at the end of its line.
    text.erase(text.find_last_not_of(' ') + 1);
    out += text + '\n';
  }
  out += fmt::format("{} entities, {} edges\n", entities_.size(), edges_.size());
  return out;
}

std::string EventLine(const model::Event& e) {
  // Characters 11 to 18 of an RFC 3339 time are its hh:mm:ss; an event without a time gets dashes
  // of the same width.
  std::string at = e.At.IsZero() ? "--:--:--" : e.At.RFC3339().substr(11, 8);
  return fmt::format("{} {} {} {}: {}", at, model::String(e.Severity), e.Kind, e.Entity.str(), e.Message);
}

}  // namespace host

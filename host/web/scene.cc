/*
 * Chooses which entities and edges of one or more worlds are drawn, then writes their structure as
 * DOT text. SelectScene settles on a mode, feeds entities to the builder one at a time, and has it
 * collect edges last, because an edge is kept only when both its ends are already nodes. A node's
 * position in Scene::nodes is its identity throughout: the builder's index, the ends of each
 * SceneEdge and the n0, n1 names in the DOT text all rely on it, so nodes may be appended but not
 * reordered.
 */
#include "host/web/scene.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "sdk/model/status.h"
#include "sdk/model/traffic.h"

namespace web {
namespace {

const char kParentOf[] = "parent_of";

// Kinds outside the four get -1, which has effects elsewhere: such nodes get no rank in SceneDot,
// sort ahead of clusters of equal status, and pass the layer test in drawn().
int layerOf(std::string_view kind) {
  if (kind == "kafka/cluster") return 0;
  if (kind == "kafka/broker") return 1;
  if (kind == "kafka/topic") return 2;
  if (kind == "kafka/group") return 3;
  return -1;
}

std::string number(double v) {
  // The magnitude test keeps the cast to int64_t in range, and NaN or infinity falls through to
  // the last line. 20.0 gives "20", 0.5 gives "0.5".
  if (std::isfinite(v) && std::fabs(v) < 1e15 && v == std::trunc(v)) return fmt::format("{}", int64_t(v));
  return fmt::format("{:.1f}", v);
}

// The attribute as a number, when it is one.
bool numberAttr(const model::AttrMap& attrs, const std::string& key, double* out) {
  auto it = attrs.find(key);
  // On false *out keeps its old value, so callers must test the result before reading it.
  if (it == attrs.end() || it->second.Type() != model::TypeNumber) return false;
  *out = it->second.Num();
  return true;
}

std::string detailOf(const model::Entity& e) {
  double v = 0;
  std::string kind = e.Kind.str();
  if (kind == "kafka/topic" && numberAttr(e.Attrs, "messages_in", &v)) return "in " + number(v) + " messages/s";
  if (kind == "kafka/group" && numberAttr(e.Attrs, "lag", &v)) {
    std::string text = "lag " + number(v);
    // v is reused here, which works only because the lag is already in text. A lag of 12 with
    // lag_seconds 3 gives "lag 12 (3s)"; lag_seconds without lag shows nothing.
    if (numberAttr(e.Attrs, "lag_seconds", &v)) text += " (" + host::Duration(v) + ")";
    return text;
  }
  return "";
}

// Whether the drawing shows this edge: parent_of edges from a cluster to
// its topics and groups say nothing the layers do not, and would be most
// of the lines; they are drawn only around the cluster itself.
bool drawn(const model::Edge& e, int toLayer, std::string_view focus) {
  if (e.Rel.str() != kParentOf) return true;
  // The layer is that of the edge's target: a broker (1) passes, a topic (2) only when the edge's
  // source is the focus. Missing ends and other kinds, at -1, pass too.
  return toLayer <= 1 || e.From.str() == focus;
}

// Builds a scene entity by entity.
class builder {
 public:
  builder(const std::vector<SceneSource>& worlds, Scene* scene) : worlds_(worlds), s_(*scene) {}

  // Adds the entity once; its index.
  size_t add(const model::Entity& e, const Freshness& fresh) {
    // The size before the push is the index the new node will take, so a push must follow each
    // successful emplace. When two worlds hold the same reference, the first one added wins, with
    // its freshness.
    auto [it, added] = index_.try_emplace(e.Ref.str(), s_.nodes.size());
    if (!added) return it->second;
    SceneNode n;
    n.ref = e.Ref.str();
    n.name = e.Name;
    n.kind = e.Kind.str();
    n.status = model::String(e.Status.Level);
    n.reason = e.Status.Reason;
    n.detail = detailOf(e);
    n.layer = layerOf(n.kind);
    n.fresh = fresh;
    s_.nodes.push_back(std::move(n));
    return it->second;
  }

  // Shares index_ with add(), so a reference met on several edges gives one node, and one already
  // drawn as an entity is left as it is.
  size_t addMissing(const std::string& ref) {
    auto [it, added] = index_.try_emplace(ref, s_.nodes.size());
    if (!added) return it->second;
    SceneNode n;
    n.ref = n.name = ref;
    n.status = "unknown";
    n.reason = "not in the world";
    n.missing = true;
    s_.nodes.push_back(std::move(n));
    return it->second;
  }

  // The edges among the entities drawn, found from each one's outgoing
  // edges (the edges are ordered by their source).
  void edges() {
    size_t count = s_.nodes.size();
    for (size_t i = 0; i < count; ++i) {
      for (const SceneSource& src : worlds_) {
        const auto& all = src.world->edges();
        // With only the source set, this key is where the scan starts; the loop ends at the first
        // edge from another source.
        model::EdgeKey low{model::EntityRef(s_.nodes[i].ref), model::EntityRef(), model::Relation()};
        for (auto it = all.lower_bound(low); it != all.end() && it->first.From.str() == s_.nodes[i].ref; ++it) {
          auto to = index_.find(it->first.To.str());
          if (to == index_.end()) continue;
          const model::Edge& e = it->second;
          if (!drawn(e, s_.nodes[to->second].layer, s_.focus)) continue;
          // Two worlds may hold the same edge; the first one's label and traffic are kept.
          if (!seen_.insert(it->first).second) continue;
          SceneEdge out;
          out.from = i;
          out.to = to->second;
          out.rel = e.Rel.str();
          out.label = EdgeLabel(e);
          out.traffic = e.Traffic.Known();
          s_.edges.push_back(std::move(out));
        }
      }
    }
  }

  // Counts each call without looking at index_, so callers must not hide an entity they have also
  // added.
  void hide(const model::Entity& e) {
    Scene::Hidden& h = s_.hidden[e.Kind.str()];
    h.count++;
    if (e.Status.Level != model::StatusOK) h.unhealthy++;
  }

 private:
  const std::vector<SceneSource>& worlds_;
  Scene& s_;
  std::unordered_map<std::string, size_t> index_;
  std::set<model::EdgeKey> seen_;
};

// Borrows from the worlds and their sources, which must stay unchanged while candidates are in
// use.
struct candidate {
  const model::Entity* e;
  const Freshness* fresh;
};

// The unhealthy first, then by layer, then by name.
void order(std::vector<candidate>& c) {
  std::sort(c.begin(), c.end(), [](const candidate& a, const candidate& b) {
    int ra = StatusRank(model::String(a.e->Status.Level)), rb = StatusRank(model::String(b.e->Status.Level));
    if (ra != rb) return ra < rb;
    int la = layerOf(a.e->Kind.str()), lb = layerOf(b.e->Kind.str());
    if (la != lb) return la < lb;
    // The reference breaks ties between equal names, so the order, and with it what a limit cuts
    // off, does not vary between runs.
    return a.e->Name != b.e->Name ? a.e->Name < b.e->Name : a.e->Ref.str() < b.e->Ref.str();
  });
}

}  // namespace

int StatusRank(std::string_view status) {
  if (status == "crit") return 0;
  if (status == "down") return 1;
  if (status == "warn") return 2;
  if (status == "unknown") return 3;
  return 4;
}

std::string EdgeLabel(const model::Edge& e) {
  if (e.Rel.str() != "talks_to") return "";
  std::string label;
  double v = 0;
  if (numberAttr(e.Attrs, "lag", &v)) {
    label = "lag " + number(v);
    if (numberAttr(e.Attrs, "lag_seconds", &v)) label += " (" + host::Duration(v) + ")";
  }
  if (e.Traffic.Known()) {
    // The line break is added only after a lag, so traffic alone gives "20 messages/s".
    if (!label.empty()) label += "\n";
    label += number(e.Traffic.Rate) + " " + model::String(e.Traffic.Unit) + "/s";
  }
  return label;
}

Scene SelectScene(const std::vector<SceneSource>& worlds, std::string_view focus, const SceneLimits& limits) {
  Scene scene;
  scene.focus = std::string(focus);
  for (const SceneSource& src : worlds) scene.entities += src.world->entities().size();
  builder b(worlds, &scene);

  const model::Entity* f = nullptr;
  const SceneSource* home = nullptr;
  if (!focus.empty()) {
    for (const SceneSource& src : worlds) {
      // The first world that holds the focus becomes its home, and peers are looked up there
      // alone. If none does, f ends null and the scene falls back to the world or overview mode.
      if ((f = src.world->Find(focus)) != nullptr) {
        home = &src;
        break;
      }
    }
  }
  scene.focusFound = f != nullptr;

  std::vector<candidate> picked;
  if (f != nullptr) {
    scene.mode = "neighbourhood";
    scene.nodes.reserve(limits.neighbours + 1);
    b.add(*f, home->fresh);
    scene.nodes[0].focus = true;
    const host::WorldView& w = *home->world;
    std::set<std::string> peers;
    bool group = f->Kind.str() == "kafka/group";
    bool cluster = f->Kind.str() == "kafka/cluster";
    for (const auto& [key, e] : w.edges()) {
      if (key.From.str() == focus) {
        // A cluster's children are its neighbourhood; anyone else's
        // parent_of edges go nowhere interesting.
        if (key.Rel.str() == kParentOf && !cluster) continue;
        peers.insert(key.To.str());
      } else if (key.To.str() == focus) {
        // Incoming parent_of edges are kept, so a topic's or group's cluster appears beside it.
        peers.insert(key.From.str());
      }
    }
    if (group) {
      // What the group reads, and where that runs.
      std::set<std::string> topics;
      for (const std::string& p : peers) {
        if (const model::Entity* t = w.Find(p); t != nullptr && t->Kind.str() == "kafka/topic") topics.insert(p);
      }
      for (const std::string& t : topics) {
        model::EdgeKey low{model::EntityRef(t), model::EntityRef(), model::Relation()};
        for (auto it = w.edges().lower_bound(low); it != w.edges().end() && it->first.From.str() == t; ++it) {
          if (it->first.Rel.str() == "runs_on") peers.insert(it->first.To.str());
        }
      }
    }
    // Kept apart from picked because order() reads the entity, and these have none.
    std::vector<std::string> missing;
    for (const std::string& p : peers) {
      if (const model::Entity* e = w.Find(p)) {
        picked.push_back({e, &home->fresh});
      } else {
        missing.push_back(p);
      }
    }
    // Sorting must come before the cut. With 1,334 peers and a limit of 60, the first 60 are drawn
    // and 1,274 are counted as hidden.
    order(picked);
    for (size_t i = 0; i < picked.size(); ++i) {
      if (i < limits.neighbours) {
        b.add(*picked[i].e, *picked[i].fresh);
      } else {
        b.hide(*picked[i].e);
      }
    }
    for (const std::string& m : missing) b.addMissing(m);
  } else if (scene.entities <= limits.whole) {
    // The limit is inclusive: by default 60 entities are drawn whole, 61 give an overview.
    scene.mode = "world";
    for (const SceneSource& src : worlds) {
      for (const auto& [ref, e] : src.world->entities()) b.add(e, src.fresh);
    }
    // An edge's end that no world holds still shows, as a bare outline.
    for (const SceneSource& src : worlds) {
      for (const auto& [key, e] : src.world->edges()) {
        for (const model::EntityRef& end : {key.From, key.To}) {
          // An edge in one world may end at an entity of another, so every world is asked.
          bool held = false;
          for (const SceneSource& other : worlds) held = held || other.world->Find(end.str()) != nullptr;
          if (!held) b.addMissing(end.str());
        }
      }
    }
  } else {
    scene.mode = "overview";
    std::vector<candidate> rest;
    for (const SceneSource& src : worlds) {
      for (const auto& [ref, e] : src.world->entities()) {
        int layer = layerOf(e.Kind.str());
        // Clusters and brokers are drawn whatever their number; the limit applies only to the
        // unhealthy rest.
        if (layer == 0 || layer == 1) {
          b.add(e, src.fresh);
        } else if (e.Status.Level != model::StatusOK) {
          rest.push_back({&e, &src.fresh});
        } else {
          b.hide(e);
        }
      }
    }
    order(rest);
    for (size_t i = 0; i < rest.size(); ++i) {
      if (i < limits.neighbours) {
        b.add(*rest[i].e, *rest[i].fresh);
      } else {
        b.hide(*rest[i].e);
      }
    }
  }
  b.edges();
  return scene;
}

namespace {

size_t codePoints(std::string_view s) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter counts
  // once.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string SceneDot(const Scene& scene) {
  std::string out =
      "digraph scene {\n"
      "  graph [rankdir=TB, nodesep=0.3, ranksep=0.8, splines=true, ordering=out];\n"
      "  node [shape=box, fixedsize=true, label=\"\"];\n"
      "  edge [arrowhead=none, i=\"\", back=\"\"];\n";
  // The boxes fit the shown name; the page fits the other lines to the box.
  std::map<int, std::vector<size_t>> layers;
  for (size_t i = 0; i < scene.nodes.size(); ++i) {
    const SceneNode& n = scene.nodes[i];
    // Clamped to 16 to 29 characters. Graphviz takes inches at 72 points each: 16 gives 148
    // points, or 2.06, and 29 gives 252 points, or 3.50.
    size_t chars = std::max<size_t>(16, std::min(codePoints(n.name), kShownNameChars + 1));
    double width = (double(chars) * 8.0 + 20) / 72.0;
    out += fmt::format("  n{} [width={:.2f}, height=0.80];\n", i, width);
    if (n.layer >= 0) layers[n.layer].push_back(i);
  }
  for (const auto& [layer, ids] : layers) {
    out += "  { rank=same;";
    for (size_t id : ids) out += fmt::format(" n{};", id);
    out += " }\n";
  }
  // Unseen lines keep the layers in their order where no edge does (groups
  // that read none of the topics drawn would rise to the top).
  for (auto it = layers.begin(); it != layers.end() && std::next(it) != layers.end(); ++it) {
    // Links the first nodes of neighbouring layers that are present: with layers 0, 2 and 3 it
    // joins 0 to 2 and 2 to 3.
    out += fmt::format("  n{} -> n{} [style=invis];\n", it->second.front(), std::next(it)->second.front());
  }
  for (size_t i = 0; i < scene.edges.size(); ++i) {
    const SceneEdge& e = scene.edges[i];
    // What runs on something is laid out below it.
    if (e.rel == "runs_on") {
      // The ends are swapped and back=1 records it. If topic n4 runs on broker n1 as edge 7, this
      // writes "n1 -> n4 [i=7, back=1]"; i is the position in Scene::edges.
      out += fmt::format("  n{} -> n{} [i={}, back=1];\n", e.to, e.from, i);
    } else {
      out += fmt::format("  n{} -> n{} [i={}];\n", e.from, e.to, i);
    }
  }
  out += "}\n";
  return out;
}

}  // namespace web

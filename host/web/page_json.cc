/*
 * Writes the JSON the page reads, one builder function for each document. A builder starts its own
 * Json writer, chains keys and values in a fixed order and returns the text with Take, so calls
 * share no state. Each Open needs its matching Close, inner brackets first. WorldJson also asks
 * each ModuleView for Stale and Trouble, which turn its raw flags into a verdict and a sentence.
 */
#include "host/web/page_json.h"

#include <cmath>

#include "host/web/chart_svg.h"
#include "host/web/json.h"
#include "host/world_view.h"
#include "sdk/model/status.h"

namespace web {
namespace {

// A zero time gives an empty string, so the page can tell "not yet" from a real moment. The Unix
// epoch is not zero here and prints in full.
std::string timeText(base::Time t) { return t.IsZero() ? "" : t.RFC3339(); }

}  // namespace

// The disconnected flag belongs to the health record, so it counts only once the module has
// answered. Unknown health alone does not make the module stale, though Trouble reports it.
bool ModuleView::Stale() const { return down || (answered && disconnected) || clusterDown; }

// The first cause that holds wins, so the order of the tests matters: down, health unknown, module
// disconnected, cluster disconnected. Later causes stay hidden behind an earlier one.
std::string ModuleView::Trouble() const {
  if (down) {
    std::string text = "the module is down: " + problem;
    if (!restartNext.empty()) text += "; starting it again " + restartNext;
    return text;
  }
  if (!answered && !problem.empty()) return "the module's health is unknown: " + problem;
  if (answered && disconnected) {
    return "the module is not connected to its cluster" + (hasError ? ": " + error : std::string());
  }
  if (clusterDown) return "the cluster is not connected";
  return "";
}

std::string WorldJson(uint64_t version, const std::vector<ModuleView>& modules,
                      const std::deque<model::Event>& events) {
  Json j;
  j.Open('{').Key("version").Number(double(version));
  j.Key("modules").Open('[');
  for (const ModuleView& m : modules) {
    j.Open('{');
    j.Key("name").String(m.name).Key("kind").String(m.kind);
    j.Key("received").Number(m.received).Key("last").String(timeText(m.last));
    j.Key("down").Bool(m.down).Key("problem").String(m.problem);
    j.Key("answered").Bool(m.answered);
    // Without an answer, "connected", "error" and "note" are left out altogether, so a reader must
    // look at "answered" first.
    if (m.answered) {
      j.Key("connected").Bool(!m.disconnected);
      j.Key("error");
      // A null means no error was reported; an error with empty text is still a string.
      if (m.hasError) {
        j.String(m.error);
      } else {
        j.Null();
      }
      j.Key("note").String(m.note);
    }
    j.Key("entities").Number(m.entities).Key("edges").Number(m.edges);
    j.Key("stale").Bool(m.Stale()).Key("lastGood").String(timeText(m.lastGood));
    j.Key("trouble").String(m.Trouble());
    j.Key("restarts").Open('[');
    for (const RestartView& r : m.restarts) {
      j.Open('{').Key("at").String(timeText(r.at)).Key("reason").String(r.reason);
      j.Key("outcome").String(r.outcome).Close('}');
    }
    j.Close(']');
    j.Close('}');
  }
  j.Close(']');
  j.Key("events").Open('[');
  // The deque runs from oldest to newest, so it is walked backwards.
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    const model::Event& e = *it;
    j.Open('{');
    j.Key("at").String(timeText(e.At)).Key("severity").String(model::String(e.Severity));
    j.Key("kind").String(e.Kind).Key("entity").String(e.Entity.str());
    j.Key("message").String(e.Message).Key("source").String(e.Source.str());
    j.Close('}');
  }
  j.Close(']');
  j.Close('}');
  return j.Take();
}

std::string EntityJson(const model::Entity& e, const std::vector<model::Edge>& edges,
                       const std::map<std::string, std::string>& names) {
  Json j;
  j.Open('{');
  j.Key("ref").String(e.Ref.str()).Key("kind").String(e.Kind.str()).Key("name").String(e.Name);
  j.Key("status").String(model::String(e.Status.Level)).Key("reason").String(e.Status.Reason);
  j.Key("source").String(e.Source.str()).Key("seen").String(timeText(e.Seen));
  j.Key("attrs").Open('[');
  for (const auto& [key, value] : e.Attrs) {
    std::string shown = host::Show(value);
    // Counts need no unit, and seconds are shown as a duration already.
    const std::string& unit = value.Unit().str();
    // For example, 20 in per_second becomes "20.0 per_second", while 3 in count stays "3" and
    // 133.4 in seconds stays "2m13s". Values that are not numbers get no suffix.
    if (value.Type() == model::TypeNumber && !unit.empty() && unit != "count" && unit != "seconds") {
      shown += " " + unit;
    }
    j.Open('{').Key("key").String(key).Key("value").String(shown).Close('}');
  }
  j.Close(']');
  j.Key("edges").Open('[');
  for (const model::Edge& edge : edges) {
    j.Open('{');
    j.Key("from").String(edge.From.str()).Key("to").String(edge.To.str()).Key("rel").String(edge.Rel.str());
    std::string label = edge.Rel.str();
    // With traffic the label reads like "talks_to 20 messages/s"; an empty EdgeLabel leaves just
    // the relation. Line breaks are then flattened to spaces.
    if (std::string traffic = EdgeLabel(edge); !traffic.empty()) label += " " + traffic;
    for (char& c : label) {
      if (c == '\n') c = ' ';
    }
    j.Key("label").String(label);
    // The peer is To when this entity is the From end, otherwise From. An edge from the entity to
    // itself names the entity.
    std::string peer = edge.From == e.Ref ? edge.To.str() : edge.From.str();
    auto name = names.find(peer);
    j.Key("peer").String(name == names.end() ? peer : name->second);
    j.Close('}');
  }
  j.Close(']');
  j.Close('}');
  return j.Take();
}

std::string ChartsJson(const std::vector<data::Series>& series, const data::TimeWindow& window) {
  Json j;
  j.Open('{').Key("from").String(timeText(window.From)).Key("to").String(timeText(window.To));
  j.Key("charts").Open('[');
  for (const data::Series& s : series) {
    j.Open('{');
    j.Key("metric").String(s.Ref.Metric).Key("unit").String(s.Unit.str());
    j.Key("points").Number(double(s.Points.size()));
    j.Key("svg").String(ChartSvg(s, window));
    j.Close('}');
  }
  j.Close(']').Close('}');
  return j.Take();
}

// Scene and layout are matched by index: layout.nodes[i] places scene.nodes[i] and layout.paths[i]
// draws scene.edges[i], so both must keep the same order.
std::string SceneJson(const Scene& scene, const Layout& layout) {
  Json j;
  j.Open('{').Key("mode").String(scene.mode).Key("focus").String(scene.focus);
  j.Key("focusFound").Bool(scene.focusFound).Key("entities").Number(double(scene.entities));
  j.Key("width").Number(std::round(layout.width)).Key("height").Number(std::round(layout.height));
  j.Key("nodes").Open('[');
  for (size_t i = 0; i < scene.nodes.size(); ++i) {
    const SceneNode& n = scene.nodes[i];
    // When the layout has fewer boxes than the scene has nodes, the rest get a default box.
    Layout::Box box = i < layout.nodes.size() ? layout.nodes[i] : Layout::Box{};
    j.Open('{');
    j.Key("ref").String(n.ref).Key("name").String(n.name).Key("kind").String(n.kind);
    j.Key("status").String(n.status).Key("reason").String(n.reason).Key("detail").String(n.detail);
    j.Key("x").Number(std::round(box.x)).Key("y").Number(std::round(box.y));
    j.Key("w").Number(std::round(box.w)).Key("h").Number(std::round(box.h));
    j.Key("focus").Bool(n.focus).Key("missing").Bool(n.missing);
    j.Key("stale").Bool(n.fresh.stale).Key("asOf").String(timeText(n.fresh.asOf));
    j.Close('}');
  }
  j.Close(']');
  j.Key("edges").Open('[');
  for (size_t i = 0; i < scene.edges.size(); ++i) {
    const SceneEdge& e = scene.edges[i];
    // Edges store positions in scene.nodes, so from and to must both be below its size.
    const std::string& from = scene.nodes[e.from].ref;
    const std::string& to = scene.nodes[e.to].ref;
    j.Open('{');
    // Built from both ends and the relation rather than the index, the id survives a reordering of
    // the edges. Edges equal in all three share one id.
    j.Key("id").String(from + " " + e.rel + " " + to).Key("from").String(from).Key("to").String(to);
    j.Key("rel").String(e.rel).Key("label").String(e.label).Key("traffic").Bool(e.traffic);
    j.Key("path").String(i < layout.paths.size() ? layout.paths[i] : "");
    j.Close('}');
  }
  j.Close(']');
  j.Key("hidden").Open('[');
  for (const auto& [kind, h] : scene.hidden) {
    j.Open('{').Key("kind").String(kind).Key("count").Number(double(h.count));
    j.Key("unhealthy").Number(double(h.unhealthy)).Close('}');
  }
  j.Close(']');
  j.Close('}');
  return j.Take();
}

std::string ErrorJson(const std::string& message) {
  Json j;
  j.Open('{').Key("error").String(message).Close('}');
  return j.Take();
}

}  // namespace web

#include "host/web/page_json.h"

#include "host/web/chart_svg.h"
#include "host/web/graph_dot.h"
#include "host/web/json.h"
#include "host/world_view.h"
#include "sdk/model/status.h"

namespace web {
namespace {

std::string timeText(base::Time t) { return t.IsZero() ? "" : t.RFC3339(); }

}  // namespace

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
    if (m.answered) {
      j.Key("connected").Bool(!m.disconnected);
      j.Key("error");
      if (m.hasError) {
        j.String(m.error);
      } else {
        j.Null();
      }
      j.Key("note").String(m.note);
    }
    j.Key("entities").Number(m.entities).Key("edges").Number(m.edges);
    j.Close('}');
  }
  j.Close(']');
  j.Key("events").Open('[');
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
    std::string label = EdgeLabel(edge);
    for (char& c : label) {
      if (c == '\n') c = ' ';
    }
    j.Key("label").String(label);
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

std::string ErrorJson(const std::string& message) {
  Json j;
  j.Open('{').Key("error").String(message).Close('}');
  return j.Take();
}

}  // namespace web

/*
 * Writes the DOT text in three steps that share one table from entity reference to node name:
 * entities, then one row per known layer, then edges. Entities of all worlds come first because an
 * edge end still absent from the table is drawn as a missing node. When several worlds hold the
 * same entity or edge, the first one met is drawn and later ones are skipped. Text taken from the
 * worlds goes through DotQuote before it is written.
 */
#include "host/web/graph_dot.h"

#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#include "sdk/model/traffic.h"

namespace web {
namespace {

// The layer of the kinds this host knows; other kinds find their place
// from their edges alone.
int layerOf(std::string_view kind) {
  // Layers count from the top down; -1 keeps a node out of every rank=same row.
  if (kind == "kafka/cluster") return 0;
  if (kind == "kafka/broker") return 1;
  if (kind == "kafka/topic") return 2;
  if (kind == "kafka/group") return 3;
  return -1;
}

std::string shortKind(std::string_view kind) {
  // The part after the last slash, so "kafka/topic" gives "topic"; a kind without a slash is kept
  // whole.
  size_t slash = kind.rfind('/');
  return std::string(slash == std::string_view::npos ? kind : kind.substr(slash + 1));
}

std::string rate(double r) {
  // Whole rates print without decimals: 20 gives "20", 2.25 gives "2.2". The bound keeps the cast
  // within int64_t, and larger or non-finite values take the decimal form.
  if (std::isfinite(r) && std::fabs(r) < 1e15 && r == std::trunc(r)) return fmt::format("{}", int64_t(r));
  return fmt::format("{:.1f}", r);
}

}  // namespace

std::string DotQuote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Quotes and backslashes get a backslash in front; a line break becomes the two characters \n,
    // which DOT reads as a new line in a label.
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string ClassWord(std::string_view term) {
  std::string out(term);
  for (char& c : out) {
    if (c == '/' || c == '-') c = '_';
  }
  return out;
}

StatusColours ColoursOf(model::StatusLevel level) {
  switch (level) {
    case model::StatusOK: return {"#d4f0d4", "#2e7d32"};
    case model::StatusWarn: return {"#ffe8b0", "#b26a00"};
    case model::StatusCrit: return {"#ffcccc", "#c62828"};
    case model::StatusDown: return {"#cfcfcf", "#212121"};
    default: return {"#f2f2f2", "#9e9e9e"};
  }
}

std::string EdgeLabel(const model::Edge& e) {
  std::string label = e.Rel.str();
  // The line break here is a real one; DotQuote turns it into its escaped form later.
  if (e.Traffic.Known()) label += "\n" + rate(e.Traffic.Rate) + " " + model::String(e.Traffic.Unit) + "/s";
  return label;
}

std::string GraphDot(const std::vector<const host::WorldView*>& worlds) {
  std::string out =
      "digraph world {\n"
      "  graph [rankdir=TB, bgcolor=\"transparent\", nodesep=0.25, ranksep=0.9, fontname=\"Helvetica\"];\n"
      "  node [shape=box, style=\"rounded,filled\", fontname=\"Helvetica\", fontsize=10, penwidth=1.5];\n"
      "  edge [fontname=\"Helvetica\", fontsize=8, color=\"#7a7a7a\", fontcolor=\"#555555\", arrowsize=0.6];\n";

  // Nodes are named n0, n1, ... so that no reference has to be a DOT name.
  std::map<std::string, std::string> names;
  std::map<int, std::vector<std::string>> layers;
  // Returns the node name of a reference and whether it is new. The number is the table's size
  // before insertion, so names run on without gaps, and a known reference keeps its name and uses
  // up no number.
  auto name = [&](const std::string& ref) {
    auto [it, added] = names.try_emplace(ref, "n" + std::to_string(names.size()));
    return std::pair<std::string, bool>(it->second, added);
  };
  for (const host::WorldView* w : worlds) {
    for (const auto& [ref, e] : w->entities()) {
      auto [id, added] = name(ref);
      if (!added) continue;
      std::string label = e.Name + "\n" + shortKind(e.Kind.str());
      if (!e.Status.Reason.empty()) label += "\n" + e.Status.Reason;
      StatusColours c = ColoursOf(e.Status.Level);
      std::string status = model::String(e.Status.Level);
      out += fmt::format("  {} [id={}, class={}, label={}, tooltip={}, fillcolor=\"{}\", color=\"{}\"{}];\n", id,
                         DotQuote(ref),
                         DotQuote("entity status_" + status + " kind_" + ClassWord(e.Kind.str())),
                         DotQuote(label), DotQuote(e.Kind.str() + " " + e.Name + ": " + status), c.fill, c.line,
                         e.Status.Level == model::StatusDown ? ", fontcolor=\"#ffffff\", style=\"rounded,filled,dashed\"" : "");
      // Kinds without a layer still get their node; they are just not tied to a row.
      int layer = layerOf(e.Kind.str());
      if (layer >= 0) layers[layer].push_back(id);
    }
  }
  for (const auto& [layer, ids] : layers) {
    out += "  { rank=same;";
    for (const std::string& id : ids) out += " " + id + ";";
    out += " }\n";
  }

  std::set<model::EdgeKey> seen;
  for (const host::WorldView* w : worlds) {
    for (const auto& [key, e] : w->edges()) {
      // Keys are remembered across worlds, so a link reported by two of them is drawn once.
      if (!seen.insert(key).second) continue;
      std::string from = e.From.str(), to = e.To.str();
      // An end the world does not hold still shows, as a bare outline.
      for (const std::string& end : {from, to}) {
        auto [id, added] = name(end);
        if (added) {
          out += fmt::format("  {} [id={}, class=\"entity missing\", label={}, style=\"rounded,dashed\", color=\"#9e9e9e\"];\n",
                             id, DotQuote(end), DotQuote(end + "\n(not in the world)"));
        }
      }
      // The id keeps the edge's real direction, even where the layout below swaps the two ends.
      std::string attrs = fmt::format("id={}, class={}, label={}", DotQuote(from + " " + e.Rel.str() + " " + to),
                                      DotQuote("link rel_" + ClassWord(e.Rel.str())), DotQuote(EdgeLabel(e)));
      // Known traffic of zero stays blue but gets the thin pen.
      if (e.Traffic.Known()) attrs += fmt::format(", penwidth={:.1f}, color=\"#1565c0\"", e.Traffic.Rate > 0 ? 2.0 : 1.0);
      if (e.Rel.str() == "parent_of") attrs += ", style=dashed, color=\"#b0b0b0\"";
      // What runs on something is drawn below it: the edge is laid out from
      // its target and drawn backwards.
      if (e.Rel.str() == "runs_on") {
        // For a topic that runs on a broker this writes broker -> topic, which ranks the broker
        // higher; dir=back puts the arrowhead at the broker's end again. Both names exist by now,
        // since the loop above registered each end.
        out += fmt::format("  {} -> {} [{}, dir=back];\n", names[to], names[from], attrs);
      } else {
        out += fmt::format("  {} -> {} [{}];\n", names[from], names[to], attrs);
      }
    }
  }
  out += "}\n";
  return out;
}

}  // namespace web

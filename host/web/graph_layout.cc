#include "host/web/graph_layout.h"

#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>
#include <graphviz/types.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fmt/format.h>

// The one plug-in a layout needs, linked in: "dot". Nothing is rendered,
// so no font or renderer plug-in is involved: the node sizes are given.
extern "C" {
extern gvplugin_library_t gvplugin_dot_layout_LTX_library;
extern gvplugin_library_t gvplugin_core_LTX_library;
}

namespace web {
namespace {

std::mutex mu;  // Graphviz keeps global state (its error buffer, the parser)

lt_symlist_t builtins[] = {
    {"gvplugin_dot_layout_LTX_library", &gvplugin_dot_layout_LTX_library},
    {"gvplugin_core_LTX_library", &gvplugin_core_LTX_library},
    {nullptr, nullptr},
};

// One context for the process, kept to its end.
GVC_t* context() {
  static GVC_t* gvc = gvContextPlugins(builtins, 0);
  return gvc;
}

// Graphviz reports errors through a callback; keep the last one.
std::string* lastError = nullptr;

int keepError(char* text) {
  if (lastError != nullptr) *lastError += text;
  return 0;
}

constexpr double kMargin = 12;

long numberAfter(const char* text, char prefix) {
  if (text == nullptr || text[0] != prefix) return -1;
  char* end = nullptr;
  long n = std::strtol(text + 1, &end, 10);
  return end != text + 1 && *end == '\0' ? n : -1;
}

}  // namespace

base::Error LayoutGraph(std::string_view dot, Layout* out) {
  std::lock_guard<std::mutex> lock(mu);
  std::string errors;
  lastError = &errors;
  agseterrf(keepError);
  struct reset {
    ~reset() { lastError = nullptr; }
  } guard;

  std::string text(dot);
  Agraph_t* g = agmemread(text.c_str());
  if (g == nullptr) return base::Error::New("graphviz: not a graph: " + errors);
  GVC_t* gvc = context();
  if (gvLayout(gvc, g, "dot") != 0) {
    agclose(g);
    return base::Error::New("graphviz: layout failed: " + errors);
  }
  boxf bb = GD_bb(g);
  auto x = [&](double v) { return v - bb.LL.x + kMargin; };
  auto y = [&](double v) { return bb.UR.y - v + kMargin; };
  *out = Layout{};
  out->width = bb.UR.x - bb.LL.x + 2 * kMargin;
  out->height = bb.UR.y - bb.LL.y + 2 * kMargin;
  for (Agnode_t* n = agfstnode(g); n != nullptr; n = agnxtnode(g, n)) {
    long i = numberAfter(agnameof(n), 'n');
    if (i < 0) continue;
    if (out->nodes.size() <= size_t(i)) out->nodes.resize(i + 1);
    out->nodes[i] = {x(ND_coord(n).x), y(ND_coord(n).y), ND_width(n) * 72, ND_height(n) * 72};
    for (Agedge_t* e = agfstout(g, n); e != nullptr; e = agnxtout(g, e)) {
      // Edges without an order of their own (unseen ones) have no path.
      char* order = agget(e, const_cast<char*>("i"));
      long k = order != nullptr && order[0] != '\0' ? std::strtol(order, nullptr, 10) : -1;
      if (k < 0 || ED_spl(e) == nullptr || ED_spl(e)->size == 0) continue;
      const bezier& bz = ED_spl(e)->list[0];
      std::vector<pointf> pts(bz.list, bz.list + bz.size);
      char* back = agget(e, const_cast<char*>("back"));
      if (back != nullptr && back[0] == '1') std::reverse(pts.begin(), pts.end());
      std::string path;
      for (size_t p = 0; p < pts.size(); ++p) {
        path += fmt::format("{}{:.1f},{:.1f}", p == 0 ? "M" : (p % 3 == 1 ? " C" : " "), x(pts[p].x), y(pts[p].y));
      }
      if (out->paths.size() <= size_t(k)) out->paths.resize(k + 1);
      out->paths[k] = std::move(path);
    }
  }
  gvFreeLayout(gvc, g);
  agclose(g);
  return {};
}

}  // namespace web

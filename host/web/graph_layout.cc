#include "host/web/graph_layout.h"

#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>

#include <mutex>
#include <string>

// The two plug-ins a drawing needs, linked in: the "dot" layout and the
// core renderers (SVG among them). Without the installed plug-in catalogue
// Graphviz measures text with its own font tables rather than through
// pango and fontconfig, which keeps the drawing the same on every machine
// and leaves no font caches behind.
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

}  // namespace

base::Error LayoutSvg(std::string_view dot, std::string* svg) {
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
  char* data = nullptr;
  unsigned int length = 0;
  int rendered = gvRenderData(gvc, g, "svg", &data, &length);
  if (rendered == 0 && data != nullptr) svg->assign(data, length);
  gvFreeRenderData(data);
  gvFreeLayout(gvc, g);
  agclose(g);
  if (rendered != 0) return base::Error::New("graphviz: drawing as SVG failed: " + errors);
  return {};
}

}  // namespace web

#include "host/web/graph_layout.h"

#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>

#include <cstdio>
#include <mutex>

namespace web {
namespace {

std::mutex mu;  // Graphviz keeps global state (its error buffer, the parser)

// One context for the process: creating one loads the plug-in catalogue.
GVC_t* context() {
  static GVC_t* gvc = gvContext();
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

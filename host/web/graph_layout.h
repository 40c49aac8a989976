// Layout of a DOT graph by Graphviz's library (libgvc, the "dot" layout):
// where each node's box stands and each edge runs, in page coordinates
// (points, y down). Graphviz draws nothing for the page; it only places.
#ifndef TELDRIX_HOST_WEB_GRAPH_LAYOUT_H_
#define TELDRIX_HOST_WEB_GRAPH_LAYOUT_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace web {

struct Layout {
  double width = 0, height = 0;
  struct Box {
    double x = 0, y = 0;  // the centre
    double w = 0, h = 0;
  };
  std::vector<Box> nodes;          // by node number: n0, n1, ...
  std::vector<std::string> paths;  // by edge, in the order of the text: SVG path data
};

// Lays out `dot`, whose nodes are named n0, n1, ... and whose edges carry
// their own order in the attribute "i" (see SceneDot); an edge with
// "back=1" was turned around for the layout and its path runs from its
// head back to its tail. Safe from any thread: Graphviz itself is not, so
// calls take turns.
base::Error LayoutGraph(std::string_view dot, Layout* out);

}  // namespace web

#endif  // TELDRIX_HOST_WEB_GRAPH_LAYOUT_H_

// Layout and drawing of a DOT graph by Graphviz's library (libgvc): the
// "dot" layout, drawn as SVG.
#ifndef TELDRIX_HOST_WEB_GRAPH_LAYOUT_H_
#define TELDRIX_HOST_WEB_GRAPH_LAYOUT_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace web {

// The SVG document of `dot`, laid out top to bottom. Fails when the text is
// not a graph or Graphviz cannot lay it out. Safe from any thread: Graphviz
// itself is not, so calls take turns.
base::Error LayoutSvg(std::string_view dot, std::string* svg);

}  // namespace web

#endif  // TELDRIX_HOST_WEB_GRAPH_LAYOUT_H_

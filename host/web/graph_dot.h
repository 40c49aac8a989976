// The world as a graph for Graphviz's dot: one node per entity, coloured by
// its status, one edge per edge with its relation and traffic as the label,
// and the kinds in layers (a cluster above its brokers, brokers above the
// topics that run on them, topics above the groups that read them).
//
// The nodes and edges carry the ids and classes the page relies on: a
// node's id is its entity reference, its class "entity status_<level>
// kind_<kind>"; an edge's id is "<from> <rel> <to>", its class "link
// rel_<rel>". Graphviz copies both into the SVG it draws (and would write a
// '-' there as an entity, so the class words keep to '_').
#ifndef TELDRIX_HOST_WEB_GRAPH_DOT_H_
#define TELDRIX_HOST_WEB_GRAPH_DOT_H_

#include <string>
#include <string_view>
#include <vector>

#include "host/world_view.h"
#include "sdk/model/edge.h"
#include "sdk/model/status.h"

namespace web {

// The DOT text of every world together.
std::string GraphDot(const std::vector<const host::WorldView*>& worlds);

// The label of an edge: its relation, and its traffic when it has some
// ("talks_to\n20 messages/s").
std::string EdgeLabel(const model::Edge& e);

// Fill and line colours of a status level, as "#rrggbb".
struct StatusColours {
  const char* fill;
  const char* line;
};
StatusColours ColoursOf(model::StatusLevel level);

// `s` as a DOT quoted string, quotes included.
std::string DotQuote(std::string_view s);

// A kind or relation as a CSS class word: '/' and '-' become '_'.
std::string ClassWord(std::string_view term);

}  // namespace web

#endif  // TELDRIX_HOST_WEB_GRAPH_DOT_H_

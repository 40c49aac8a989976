// Reading YAML text into the node tree, with libyaml.
//
// The tree is what the Go yaml.v3 parser would build from the same text, so
// that a host and a module agree on every node:
//   - line and column are 1-based and mark where the node starts (for a node
//     with an anchor or a tag, where those start);
//   - plain scalars carry the tag they resolve to ("!!int", "!!str", ...,
//     see resolve.h), quoted and block scalars "!!str", sequences "!!seq"
//     and mappings "!!map"; an explicit tag is kept as written with
//     "tag:yaml.org,2002:" shortened to "!!", and sets kTaggedStyle;
//   - an alias node has the anchor's name as its value and points at a copy
//     of the anchored node.
//
//   yaml::Node doc;
//   if (base::Error err = yaml::Parse("brokers: [a:9092]\n", &doc)) ...
//   const yaml::Node& root = doc.content[0];  // the mapping, line 1 column 1
#ifndef TELDRIX_YAML_PARSE_H_
#define TELDRIX_YAML_PARSE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "yaml/node.h"

namespace yaml {

// How deep collections may nest; deeper documents are refused.
inline constexpr int kMaxDepth = 10000;

// Parses the first document of `text` into `*out`: a node of kind kDocument
// whose one child is the document's root. A text without any document gives
// the zero node. Later documents in the stream are not read. Errors read
// "line %d: ..." with the line the parser stopped at.
base::Error Parse(std::string_view text, Node* out);

// Reads the file at `path` and parses it as Parse does; errors are prefixed
// with the path ("host.yaml: line 3: ...").
base::Error ParseFile(const std::string& path, Node* out);

}  // namespace yaml

#endif  // TELDRIX_YAML_PARSE_H_

// The YAML node tree in which a module's options arrive: what a YAML parser
// reports of each node, with the line and column it counted.
#ifndef TELDRIX_YAML_NODE_H_
#define TELDRIX_YAML_NODE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yaml {

// Node kinds; the numbers travel on the wire.
enum Kind : uint32_t {
  kNoKind = 0,  // no node at all: no options were given
  kDocument = 1,
  kSequence = 2,
  kMapping = 4,
  kScalar = 8,
  kAlias = 16,
};

// Style bits; the numbers travel on the wire.
enum Style : uint32_t {
  kTaggedStyle = 1,
  kDoubleQuotedStyle = 2,
  kSingleQuotedStyle = 4,
  kLiteralStyle = 8,
  kFoldedStyle = 16,
  kFlowStyle = 32,
};

struct Node {
  uint32_t kind = kNoKind;
  uint32_t style = 0;
  std::string tag;     // as the parser reports it, such as "!!str"; may be empty
  std::string value;   // scalar text
  std::string anchor;  // anchor name, if any
  // For an alias node, the node it refers to.
  std::shared_ptr<const Node> alias;
  // A mapping's keys and values alternately, key first; a sequence's items;
  // a document's root.
  std::vector<Node> content;
  int line = 0;
  int column = 0;

  bool IsZero() const { return kind == kNoKind; }
  // True for the scalar forms whose text is never resolved to another type.
  bool IsQuotedOrBlock() const {
    return (style & (kDoubleQuotedStyle | kSingleQuotedStyle | kLiteralStyle | kFoldedStyle)) != 0;
  }
};

}  // namespace yaml

#endif  // TELDRIX_YAML_NODE_H_

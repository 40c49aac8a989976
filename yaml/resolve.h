// Scalar resolution: what a scalar's text means, by the rules of the YAML 1.2
// core schema as the Go yaml.v3 parser applies them, so that a tree that went
// through the host and back resolves the same way on both sides.
//
//   plain ""  "~"  "null"  "Null"  "NULL"                    !!null
//   plain "true" "True" "TRUE" "false" "False" "FALSE"        !!bool
//   plain "12"  "-3"  "0x1F"  "0o17"  "017"  "0b101"  "1_000"  !!int
//   plain "1.5"  "1e3"  ".5"  ".inf"  "-.Inf"  ".nan"          !!float
//   plain "2024-05-01"  "2024-05-01T12:00:00Z"                 !!timestamp
//   anything else, and every quoted, literal or folded scalar  !!str
#ifndef TELDRIX_YAML_RESOLVE_H_
#define TELDRIX_YAML_RESOLVE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "yaml/node.h"

namespace yaml {

inline constexpr std::string_view kNullTag = "!!null";
inline constexpr std::string_view kBoolTag = "!!bool";
inline constexpr std::string_view kIntTag = "!!int";
inline constexpr std::string_view kFloatTag = "!!float";
inline constexpr std::string_view kStrTag = "!!str";
inline constexpr std::string_view kTimestampTag = "!!timestamp";
inline constexpr std::string_view kSeqTag = "!!seq";
inline constexpr std::string_view kMapTag = "!!map";
inline constexpr std::string_view kMergeTag = "!!merge";

// `tag` with the standard prefix "tag:yaml.org,2002:" shortened to "!!";
// other tags unchanged.
std::string ShortTag(std::string_view tag);

// The tag that a plain scalar with this text resolves to.
std::string_view ResolvePlainTag(std::string_view text);

// What a scalar node means.
struct Scalar {
  enum Type { kNull, kBool, kInt, kUint, kFloat, kString };
  Type type = kString;
  std::string_view tag;  // the resolved short tag, such as "!!int"
  bool boolean = false;
  int64_t integer = 0;            // kInt
  uint64_t unsigned_integer = 0;  // kUint: above the int64 range
  double number = 0;              // kFloat
  // kString: the node's text. A timestamp also resolves to a string (with
  // the tag "!!timestamp"), as does a scalar with a tag of its own ("!port").
};

// Resolves a scalar node from its tag, style and text. A quoted, literal or
// folded scalar without a tag other than "!" is a string. An explicit standard
// tag must fit the text ("!!int abc" fails; "!!float 1" is the number 1). The
// error names no line; callers add it.
base::Error ResolveScalar(const Node& node, Scalar* out);

}  // namespace yaml

#endif  // TELDRIX_YAML_RESOLVE_H_

// AttrMap: the attributes of an entity or an edge, or the fields of an
// event, by name, held in one block in ascending key order (base::FlatMap).
//
// A world of tens of thousands of entities and edges is built, digested,
// encoded and freed on every poll, and each item has a handful of
// attributes: in a tree map each would be a heap block of its own. Keys are
// ordered byte by byte, as std::string's operator< orders them; lookups take
// a std::string_view or a literal and build no string. Adding or erasing a
// key invalidates iterators and references to the entries (see
// base/flat_map.h): take a copy of a value before adding a key.
//
//   model::AttrMap attrs{{"partitions", model::Number(3)}};
//   attrs.emplace("leader", model::Number(1));  // placed before "partitions"
//   if (auto it = attrs.find("leader"); it != attrs.end()) ...
//   for (const auto& [key, value] : attrs) ...  // in ascending key order
#ifndef TELDRIX_SDK_MODEL_ATTR_MAP_H_
#define TELDRIX_SDK_MODEL_ATTR_MAP_H_

#include <string>

#include "base/flat_map.h"
#include "sdk/model/value.h"

namespace model {

using AttrMap = base::FlatMap<std::string, Value>;

}  // namespace model

#endif  // TELDRIX_SDK_MODEL_ATTR_MAP_H_

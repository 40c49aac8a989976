// Edge: a relation from one entity to another, with its weight and traffic.
#ifndef TELDRIX_SDK_MODEL_EDGE_H_
#define TELDRIX_SDK_MODEL_EDGE_H_

#include <compare>
#include <cstddef>
#include <functional>
#include <ostream>

#include "base/error.h"
#include "sdk/model/attr_map.h"
#include "sdk/model/entity_ref.h"
#include "sdk/model/traffic.h"
#include "sdk/model/vocab.h"

namespace model {

// The identity of an edge: two edges with the same key are the same edge.
// Ordered field by field, each text by byte value.
struct EdgeKey {
  EntityRef From;
  EntityRef To;
  Relation Rel;

  friend bool operator==(const EdgeKey&, const EdgeKey&) = default;
  friend std::strong_ordering operator<=>(const EdgeKey&, const EdgeKey&) = default;
};

std::ostream& operator<<(std::ostream& os, const EdgeKey& k);

struct Edge {
  EntityRef From;
  EntityRef To;
  Relation Rel;  // the relation from From to To
  double Weight = 0;
  AttrMap Attrs;
  ModuleID Source;         // the reporting module instance
  model::Traffic Traffic;  // the zero Traffic when none is reported

  EdgeKey Key() const { return EdgeKey{From, To, Rel}; }

  // Checks both references, the relation and the traffic, and reports every
  // one that fails at once (one per line, each reachable with base::Is);
  // then that the edge does not relate an entity to itself. Weight and
  // attributes are not examined.
  base::Error Validate() const;

  friend bool operator==(const Edge&, const Edge&) = default;
};

}  // namespace model

template <>
struct std::hash<model::EdgeKey> {
  size_t operator()(const model::EdgeKey& k) const noexcept;
};

#endif  // TELDRIX_SDK_MODEL_EDGE_H_

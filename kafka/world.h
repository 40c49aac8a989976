// The topology of the cluster as the host draws it, rebuilt from the state on
// every poll cycle: the cluster, its kept topics, its known brokers and its
// kept consumer groups, each with a status, a reason and typed attributes,
// and the edges between them.
//
//   module::World w = world(s);
//   model::ChangeSet cs = tracker.Changes(w, now);
//
// Entities whose reference cannot be built (a group with an empty ID) are
// left out with their edges.
#ifndef TELDRIX_KAFKA_WORLD_H_
#define TELDRIX_KAFKA_WORLD_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kafka/figures.h"
#include "kafka/state.h"
#include "sdk/model/attr_map.h"
#include "sdk/model/edge.h"
#include "sdk/model/entity.h"
#include "sdk/model/entity_ref.h"
#include "sdk/model/status.h"
#include "sdk/model/traffic.h"
#include "sdk/model/vocab.h"
#include "sdk/module/tracker.h"

namespace kafka {

// The full world of the state, new and owned by the caller: its entities
// by reference and its edges by key, each list in order (World::InOrder),
// so that World::Find and FindEdge look them up.
module::World world(const state& s);

// As world(s), into `into`: its lists are emptied first and keep their
// capacity. A caller that builds a world every cycle then takes the lists'
// memory once (80 bytes an edge, 168 an entity), rather than taking it
// fresh from the system, page by page, every cycle.
void world(const state& s, module::World& into);

// Adds the edge from `from` to `to`, with weight 1, to `edges`.
void link(std::vector<model::Edge>& edges, const model::EntityRef& from, const model::EntityRef& to,
          const model::Relation& rel, const model::ModuleID& source, model::AttrMap attrs = {},
          model::Traffic traffic = {});

// crit for partitions without a leader, else warn for under-replicated ones,
// else ok.
model::Status status(const health& h);

// The status of a consumer group from its state text and its lag (0 when
// unknown).
model::Status groupStatus(std::string_view groupState, int64_t lag);

// "1 partition", "3 partitions", "0 partitions".
std::string plural(int64_t n, std::string_view word);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_WORLD_H_

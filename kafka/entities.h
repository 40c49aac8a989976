// The entities the module reports: their kinds and their references.
//
//   model::EntityRef r = ref(s, kTopicKind, "orders");  // "<instance>/kafka%2Ftopic/orders"
#ifndef TELDRIX_KAFKA_ENTITIES_H_
#define TELDRIX_KAFKA_ENTITIES_H_

#include <string_view>

#include "kafka/state.h"
#include "sdk/model/entity_ref.h"
#include "sdk/model/vocab.h"

namespace kafka {

// The kinds of the entities the module reports.
extern const model::Kind kClusterKind;  // "kafka/cluster"
extern const model::Kind kTopicKind;    // "kafka/topic"
extern const model::Kind kBrokerKind;   // "kafka/broker"
extern const model::Kind kGroupKind;    // "kafka/group"

// The reference of one entity of the state's instance; the empty reference
// when the parts are refused.
model::EntityRef ref(const state& s, const model::Kind& kind, std::string_view native);

// The cluster's reference: its ID as `last` reports it, or, while it reports
// none, the first broker address of the options as written there.
model::EntityRef clusterRef(const state& s);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_ENTITIES_H_

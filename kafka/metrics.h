// The module's metric catalogue and the answers to series queries.
//
// Series are kept in the state's rings, one per entity and metric, and are
// found only by explicit entity and metric names: a query's filter, step,
// aggregation, native text and top count are not acted on, and the raw
// points of the window come back.
#ifndef TELDRIX_KAFKA_METRICS_H_
#define TELDRIX_KAFKA_METRICS_H_

#include <string_view>
#include <vector>

#include "kafka/state.h"
#include "sdk/data/series.h"
#include "sdk/model/unit.h"
#include "sdk/module/metric.h"

namespace kafka {

inline constexpr char kMessagesIn[] = "kafka.messages_in";
inline constexpr char kMessages[] = "kafka.messages";
inline constexpr char kLag[] = "kafka.lag";
inline constexpr char kConsumed[] = "kafka.consumed";
inline constexpr char kLeaders[] = "kafka.leaders";
inline constexpr char kUnderReplicated[] = "kafka.under_replicated";
inline constexpr char kOfflinePartitions[] = "kafka.offline_partitions";

// The constant catalogue, in its fixed order; valid for the life of the
// process and usable before any configuration.
const std::vector<module::Metric>& catalogue();

// The catalogue's unit of a metric; the empty unit for a name it lacks.
model::Unit unitOf(std::string_view metric);

// The recorded series of every entity and metric the query names, entities
// in the query's order and metrics within each, with the points inside the
// query's window, oldest first. Pairs that were never recorded are passed
// over.
std::vector<data::Series> querySeries(const state& s, const data::SeriesQuery& query);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_METRICS_H_

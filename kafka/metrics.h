// The module's metric catalogue and the answers to series queries.
//
// Series are kept in the state's rings, one per entity and metric, and are
// found only by explicit entity and metric names: a query's filter, step,
// aggregation, native text and top count are not acted on, and the raw
// points of the window come back.
#ifndef TELDRIX_KAFKA_METRICS_H_
#define TELDRIX_KAFKA_METRICS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"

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
inline constexpr char kLagTime[] = "kafka.lag_time";

// The constant catalogue, in its fixed order; valid for the life of the
// process and usable before any configuration.
const std::vector<module::Metric>& catalogue();

// The catalogue's unit of a metric; the empty unit for a name it lacks.
model::Unit unitOf(std::string_view metric);

// A series query is answered in three steps (wantQuery, collectSeries,
// answerSeries), only the second under the module's lock: the recorded
// series of every entity and metric the query names, entities in the
// query's order and metrics within each, with the points inside the query's
// window, oldest first. Pairs that were never recorded are passed over; an
// entity or metric named twice counts once, at its first place.

// A query's entities and metrics, each by its first place in the query. It
// lets collectSeries find the wanted series in at most as many steps as
// there are series, however long the query's lists are.
struct seriesWanted {
  std::unordered_map<std::string_view, uint32_t> entities;  // entity text to place
  std::unordered_map<std::string_view, uint32_t> metrics;   // metric name to place
  std::vector<const model::EntityRef*> entityList;          // the entities, once each, in order
  std::vector<const std::string*> metricList;               // the metrics, once each, in order
  data::TimeWindow window;
};

// One series found, its points copied, with the places of its entity and
// metric in the query.
struct seriesFound {
  uint32_t entity = 0;
  uint32_t metric = 0;
  data::Series series;
};

// Step one, without the module's lock: indexes `query`, which must outlive
// `out`. Stops with the context's error once `ctx` ends.
base::Error wantQuery(const base::Context& ctx, const data::SeriesQuery& query, seriesWanted* out);

// Step two, under the module's lock: copies the points of every wanted series
// that `s` holds, in no particular order. Its work is bounded by the smaller
// of the wanted pairs and the series held. Stops with the context's error
// once `ctx` ends.
base::Error collectSeries(const base::Context& ctx, const state& s, const seriesWanted& wanted,
                          std::vector<seriesFound>* out);

// Step three, without the lock: the answer in query order, each series with
// its unit from the catalogue.
std::vector<data::Series> answerSeries(std::vector<seriesFound> found);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_METRICS_H_

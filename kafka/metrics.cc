#include "kafka/metrics.h"

#include <string>

namespace kafka {

namespace {

std::vector<module::Metric> makeCatalogue() {
  const model::Kind kCluster("kafka/cluster"), kTopic("kafka/topic"), kBroker("kafka/broker"), kGroup("kafka/group");
  const model::Unit perSecond("per_second");
  const model::Unit count("count");
  return {
      {kMessagesIn, perSecond, "messages written, from the growth of the partitions' end offsets", {kCluster, kTopic},
       "ListOffsets latest"},
      {kMessages, count, "messages kept, between the partitions' start and end offsets", {kTopic},
       "ListOffsets earliest and latest"},
      {kLag, count, "messages the group has yet to read, over the partitions it committed", {kGroup},
       "OffsetFetch and ListOffsets latest"},
      {kConsumed, perSecond, "messages the group read, from the growth of its committed offsets", {kGroup},
       "OffsetFetch"},
      {kLeaders, count, "partitions the broker leads", {kBroker}, "Metadata"},
      {kUnderReplicated, count, "partitions with replicas out of sync", {kCluster, kTopic}, "Metadata"},
      {kOfflinePartitions, count, "partitions without a leader", {kCluster, kTopic}, "Metadata"},
  };
}

}  // namespace

const std::vector<module::Metric>& catalogue() {
  // Built on first use, so that it never depends on the order in which
  // static objects of other files come to life.
  static const std::vector<module::Metric> metrics = makeCatalogue();
  return metrics;
}

model::Unit unitOf(std::string_view metric) {
  for (const module::Metric& m : catalogue()) {
    if (m.Name == metric) return m.Unit;
  }
  return {};
}

std::vector<data::Series> querySeries(const state& s, const data::SeriesQuery& query) {
  std::vector<data::Series> out;
  data::SeriesRef key;
  for (const model::EntityRef& entity : query.Entities) {
    key.Entity = entity;
    for (const std::string& metric : query.Metrics) {
      key.Metric = metric;
      auto it = s.series.find(key);
      if (it == s.series.end()) continue;
      out.push_back({key, unitOf(metric), it->second->In(query.Window)});
    }
  }
  return out;
}

}  // namespace kafka

#include "kafka/module.h"

namespace kafka {

module::Info Module::Info() const {
  return {kKind, "1", "Brokers, topics, partitions and consumer group lag from Kafka clusters"};
}

data::Health Module::Health() const {
  std::shared_ptr<const data::Health> health = health_.load();
  return health ? *health : data::Health{};
}

base::Error Module::Configure(const base::Context&, module::Config) {
  return base::Error::New("kafka: configuration is not available yet");
}

base::Error Module::Run(const base::Context& ctx, module::Sink&) {
  // Nothing to stream until the module can read a cluster.
  ctx.Wait();
  return {};
}

std::vector<module::Metric> Module::Metrics() const { return {}; }

base::Error Module::QuerySeries(const base::Context&, const data::SeriesQuery&, std::vector<data::Series>* out) {
  out->clear();
  return {};
}

}  // namespace kafka

// The Kafka module: brokers, topics, partitions and consumer group lag from
// one Kafka cluster.
//
// A fresh Module is unconfigured: it reports the zero health record and an
// empty catalogue until the host configures it.
#ifndef TELDRIX_KAFKA_MODULE_H_
#define TELDRIX_KAFKA_MODULE_H_

#include <atomic>
#include <memory>
#include <vector>

#include "sdk/module/module.h"

namespace kafka {

// The kind under which the module registers and which its Info reports.
inline constexpr char kKind[] = "kafka";

class Module : public module::Module, public module::SeriesQuerier {
 public:
  Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // module::Module
  base::Error Configure(const base::Context& ctx, module::Config config) override;
  data::Health Health() const override;
  module::Info Info() const override;
  base::Error Run(const base::Context& ctx, module::Sink& sink) override;

  // module::SeriesQuerier
  std::vector<module::Metric> Metrics() const override;
  base::Error QuerySeries(const base::Context& ctx, const data::SeriesQuery& query,
                          std::vector<data::Series>* out) override;

 private:
  // Swapped whole, so that Health reads it without any lock; null until the
  // first record is stored, which reads as the zero record.
  std::atomic<std::shared_ptr<const data::Health>> health_;
};

}  // namespace kafka

#endif  // TELDRIX_KAFKA_MODULE_H_

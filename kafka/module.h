// The Kafka module: brokers, topics, partitions and consumer group lag from
// one Kafka cluster.
//
//   kafka::Module m;
//   m.Configure(ctx, config);   // strict options, validated
//   m.Run(ctx, sink);           // polls every `interval` until ctx ends
//
// A fresh Module is unconfigured: it reports the zero health record, the
// metric catalogue and no series. Run polls the cluster once at once and then
// every `interval` after the previous send: it reads the cluster without the
// module's lock (under a deadline of at most 10 s), folds the reading into
// the state, builds the world, reduces it to what changed since the last
// send and hands that with the queued events to the sink, a snapshot first
// and deltas afterwards. A failed reading still sends: the cluster turns
// down "not connected" and the health record carries the error.
//
// Every operation may be called from any thread while Run streams. One
// mutex guards the options, the state and the tracker; the health record is
// swapped whole and read without it, so Health never waits for the cluster.
// One Run per module at a time.
#ifndef TELDRIX_KAFKA_MODULE_H_
#define TELDRIX_KAFKA_MODULE_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "kafka/admin.h"
#include "kafka/options.h"
#include "kafka/watcher.h"
#include "sdk/model/change_set.h"
#include "sdk/module/module.h"
#include "sdk/module/tracker.h"

namespace kafka {

// The kind under which the module registers and which its Info reports.
inline constexpr char kKind[] = "kafka";

// The longest a reading of the cluster may take, whatever the interval.
inline constexpr base::Duration kMaxReadTime = 10 * base::kSecond;

// Builds the administration client through which a run reads its cluster.
using connectFunc = std::function<base::Error(const options&, std::unique_ptr<admin>*)>;

// The real connection: newClient, wrapped in an administration client with
// a request timeout of kRequestTimeout. Errors are newClient's, unchanged.
base::Error connect(const options& opts, std::unique_ptr<admin>* out);

// How long one reading may take with this interval: the interval, at most
// kMaxReadTime.
base::Duration readDeadline(base::Duration interval);

class Module : public module::Module, public module::SeriesQuerier {
 public:
  Module() : Module(connect) {}
  // With another way to reach the cluster (tests read a scripted one).
  explicit Module(connectFunc connect) : connect_(std::move(connect)) {}
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // module::Module

  // Decodes the options strictly over their defaults (a decoding error is
  // returned unchanged), validates them ("line %d: %w" with the block's
  // line) and puts a fresh state in place; the module is unchanged on
  // failure. A running Run keeps its connection and its copy of the options
  // and folds into the new state from its next reading.
  base::Error Configure(const base::Context& ctx, module::Config config) override;
  data::Health Health() const override;
  module::Info Info() const override;
  // Refuses to start before a successful Configure. Returns no error when
  // `ctx` ends, the sink's error when a send fails while `ctx` still runs.
  base::Error Run(const base::Context& ctx, module::Sink& sink) override;

  // module::SeriesQuerier
  std::vector<module::Metric> Metrics() const override;
  base::Error QuerySeries(const base::Context& ctx, const data::SeriesQuery& query,
                          std::vector<data::Series>* out) override;

 private:
  // One reading through the watcher's connection, which it makes first when
  // there is none (and tries again next time when that fails), folded into
  // the state.
  void read(const base::Context& ctx, const options& opts);
  // Marks the state disconnected and records `err` in the health record.
  void failed(base::Error err);
  // The change set of one cycle: the world, built into `w`, reduced by the
  // run's tracker, with the queued events. The lock is held only while the
  // world and the events are taken from the state; the tracker and `w`
  // belong to the run alone.
  model::ChangeSet tick(module::Tracker& tracker, module::World& w, base::Time now);
  void storeHealth(data::Health health);

  const connectFunc connect_;

  // Swapped whole, so that Health reads it without any lock; null until the
  // first record is stored, which reads as the zero record.
  std::atomic<std::shared_ptr<const data::Health>> health_;

  mutable std::mutex mu_;
  options opts_;  // guarded by mu_
  // Owns the state (guarded by mu_; none until configured) and the run's
  // connection with what its readings remember.
  watcher watcher_{mu_};
};

}  // namespace kafka

#endif  // TELDRIX_KAFKA_MODULE_H_

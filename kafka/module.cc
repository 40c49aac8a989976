#include "kafka/module.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/memory.h"
#include "kafka/client.h"
#include "kafka/events.h"
#include "kafka/metrics.h"
#include "kafka/poll.h"
#include "kafka/rdkafka_admin.h"
#include "kafka/state.h"
#include "kafka/world.h"
#include "sdk/model/vocab.h"

namespace kafka {

base::Error connect(const options& opts, std::unique_ptr<admin>* out) {
  std::unique_ptr<client> c;
  if (base::Error err = newClient(opts, &c)) return err;
  *out =
      newAdmin(std::move(c), kRequestTimeout, [opts](std::unique_ptr<client>* next) { return newClient(opts, next); });
  return {};
}

base::Duration readDeadline(base::Duration interval) { return std::min(interval, kMaxReadTime); }

module::Info Module::Info() const {
  return {kKind, "1", "Brokers, topics, partitions and consumer group lag from Kafka clusters"};
}

data::Health Module::Health() const {
  std::shared_ptr<const data::Health> health = health_.load();
  return health ? *health : data::Health{};
}

void Module::storeHealth(data::Health health) {
  health_.store(std::make_shared<const data::Health>(std::move(health)));
}

base::Error Module::Configure(const base::Context&, module::Config config) {
  options opts;
  if (base::Error err = config.Decode(&opts)) return err;
  if (base::Error err = opts.validate()) return base::Wrapf(err, "line {}: ", config.Line);

  std::unique_ptr<state> next = newState(model::ModuleID(config.Name), std::make_shared<const options>(opts));
  {
    std::lock_guard<std::mutex> lock(mu_);
    opts_ = std::move(opts);
    // The old state goes out with `next` below, after the lock is released:
    // its series can be large.
    next = watcher_.replace(std::move(next));
  }
  storeHealth({});
  return {};
}

base::Error Module::Run(const base::Context& ctx, module::Sink& sink) {
  options opts;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (watcher_.current() == nullptr) return base::Error::New("kafka: Run before a successful Configure");
    opts = opts_;
  }
  // What this run has sent: its first change set is a snapshot of all.
  module::Tracker tracker;
  // Each cycle's world, built into the same lists.
  module::World w;

  // Every way out closes the run's connection (its client, connections and
  // threads).
  struct disconnecting {
    watcher& w;
    ~disconnecting() { w.disconnect(); }
  } closer{watcher_};
  bool snapshot = true;
  // The first cycle starts at once, each later one `interval` after the
  // previous send returned.
  for (base::Duration wait{0}; !ctx.WaitFor(wait); wait = opts.Interval) {
    read(ctx, opts);
    base::Error err;
    {
      model::ChangeSet changes = tick(tracker, w, base::Time::Now());
      err = snapshot ? sink.Snapshot(ctx, changes) : sink.Delta(ctx, changes);
    }
    if (err) return ctx.Done() ? base::Error() : err;
    snapshot = false;
    // The cycle's reading, world and change set are gone now; what the
    // allocator kept of them would otherwise stay with the process until
    // the next burst happens to land on the same pages.
    base::ReleaseFreeMemory();
  }
  return {};
}

void Module::read(const base::Context& ctx, const options& opts) {
  if (!watcher_.connected()) {
    std::unique_ptr<admin> client;
    if (base::Error err = connect_(opts, &client)) {
      failed(err);
      return;
    }
    watcher_.connect(std::move(client));
  }

  auto [readCtx, cancel] = base::WithTimeout(ctx, readDeadline(opts.Interval));
  base::ScopedCancel release(cancel);
  poll p;
  std::string note;
  // The slow part of the cycle, without the lock.
  if (base::Error err = watcher_.read(readCtx, &p, &note)) {
    failed(base::Wrap("reading the cluster's metadata: ", err));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    watcher_.apply(std::move(p), base::Time::Now());
  }
  data::Health health;
  health.Note = std::move(note);
  storeHealth(std::move(health));
}

void Module::failed(base::Error err) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    watcher_.current()->connected = false;
  }
  data::Health health;
  health.Disconnected = true;
  health.Err = std::move(err);
  storeHealth(std::move(health));
}

model::ChangeSet Module::tick(module::Tracker& tracker, module::World& w, base::Time now) {
  std::vector<model::Event> events;
  {
    std::lock_guard<std::mutex> lock(mu_);
    world(*watcher_.current(), w);
    events = flush(*watcher_.current(), now);
  }
  // The world is not needed past this call: what changed moves into the
  // change set instead of being copied. Its items go now; its lists stay
  // for the next cycle's world.
  model::ChangeSet changes = tracker.Changes(std::move(w), now);
  changes.Events = std::move(events);
  w.Entities.clear();
  w.Edges.clear();
  return changes;
}

std::vector<module::Metric> Module::Metrics() const { return catalogue(); }

base::Error Module::QuerySeries(const base::Context& ctx, const data::SeriesQuery& query,
                                std::vector<data::Series>* out) {
  out->clear();
  if (ctx.Done()) return ctx.Err();
  // The query is indexed and the answer ordered outside the lock; under it
  // only the wanted points are copied, so a huge request cannot hold up the
  // poll cycle, and the copy still never sees half a fold.
  seriesWanted wanted;
  if (base::Error err = wantQuery(ctx, query, &wanted)) return err;
  std::vector<seriesFound> found;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const state* s = watcher_.current();
    if (s == nullptr) return {};
    if (base::Error err = collectSeries(ctx, *s, wanted, &found)) return err;
  }
  *out = answerSeries(std::move(found));
  return {};
}

}  // namespace kafka

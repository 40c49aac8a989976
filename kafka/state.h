// Everything the module knows about its cluster, one record per configured
// instance. It is only ever read or changed under the module's lock.
#ifndef TELDRIX_KAFKA_STATE_H_
#define TELDRIX_KAFKA_STATE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/time.h"
#include "kafka/options.h"
#include "kafka/poll.h"
#include "sdk/data/ring.h"
#include "sdk/data/series.h"
#include "sdk/model/event.h"
#include "sdk/model/vocab.h"

namespace kafka {

// Hashes a series key like std::hash, but lets the hashed map keep each
// key's hash beside it (libstdc++ stores hashes only for hash functions that
// may throw or are marked slow), so that a lookup among tens of thousands of
// series does not hash the texts of its neighbours again.
struct seriesRefHash {
  size_t operator()(const data::SeriesRef& r) const { return std::hash<data::SeriesRef>()(r); }
};

struct state {
  // The instance name the host configured: first segment of every entity
  // reference and the source of every entity, edge and event.
  model::ModuleID src;
  // The options in force for this state; shared with the module, never
  // changed once set.
  std::shared_ptr<const options> opts;
  // True after a successful read of the cluster, false after a failed one.
  bool connected = false;
  // The latest successful poll, its topics and groups cut down to the
  // filters and limits, its brokers complete.
  poll last;
  // When `last` was folded in; the zero time until the first successful poll.
  base::Time at;
  // Wanted topics and groups that max_topics and max_groups left out of
  // `last`.
  int skipped = 0;
  // Brokers seen within the last stale_after, by node ID.
  std::map<int32_t, brokerSeen> brokers;
  // Messages written per second, by topic.
  std::unordered_map<std::string, double> topicRate;
  // Messages consumed per second, by group and topic.
  std::unordered_map<groupTopic, double, groupTopicHash> consumed;
  // The recorded series.
  std::unordered_map<data::SeriesRef, std::unique_ptr<data::Ring>, seriesRefHash> series;
  // Events waiting for the next send, oldest first.
  std::vector<model::Event> pending;
  // Number of the last event handed out.
  int64_t seq = 0;
  // Events refused since the last send because `pending` was full.
  int64_t dropped = 0;
};

// A state that knows nothing yet: not connected, no poll, no series.
inline std::unique_ptr<state> newState(model::ModuleID src, std::shared_ptr<const options> opts) {
  auto s = std::make_unique<state>();
  s->src = std::move(src);
  s->opts = std::move(opts);
  s->last.controller = -1;
  return s;
}

}  // namespace kafka

#endif  // TELDRIX_KAFKA_STATE_H_

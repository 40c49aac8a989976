// Everything the module knows about its cluster, one record per configured
// instance. It is replaced on every successful configuration and only ever
// read or changed under the module's lock; its owner is the module's
// watcher (kafka/watcher.h), beside what readings remember of the cluster.
#ifndef TELDRIX_KAFKA_STATE_H_
#define TELDRIX_KAFKA_STATE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/time.h"
#include "kafka/end_column.h"
#include "kafka/end_table.h"
#include "kafka/options.h"
#include "kafka/poll.h"
#include "kafka/progress.h"
#include "kafka/series_store.h"
#include "sdk/model/event.h"
#include "sdk/model/vocab.h"

namespace kafka {

struct state {
  // The instance name the host configured: the first segment of every
  // entity reference the module builds, and the source of what it sends.
  model::ModuleID src;
  // The options in force for this state.
  std::shared_ptr<const options> opts;
  // True after a successful read of the cluster, false after a failed one.
  bool connected = false;
  // The latest successful poll, its topics and groups cut down to the
  // filters and limits, its brokers complete.
  poll last;
  // When `last` was folded in; zero until the first successful poll.
  base::Time at;
  // How many wanted topics and groups the limits left out of `last`.
  int skipped = 0;
  // Brokers seen within the last stale_after, by node ID.
  std::map<int32_t, std::unique_ptr<brokerSeen>> brokers;
  // Messages written per second, by topic, and consumed per second, by
  // group and topic: each in one block (kafka/flat_map.h), rewritten in
  // one pass by every fold.
  flatMap<std::string, double> topicRate;
  flatMap<groupTopic, double> consumed;
  // The end offsets of `last` on their own (kafka/end_column.h), and those
  // of the poll being folded, kept for their capacity: the fold makes the
  // one and then swaps the two.
  endColumn lastEnds;
  endColumn nextEnds;
  // End offsets of the latest polls, for the partitions kept groups read.
  endHistory ends;
  // How each kept group gets on with the partitions it commits on, by group
  // ID (kafka/progress.h).
  progressMap progress;
  // The recorded series, in order of entity reference and metric.
  seriesStore series;
  // Events waiting for the next send.
  std::vector<model::Event> pending;
  // Number of the last event identifier handed out.
  int seq = 0;
  // Events refused since the last send because `pending` was full.
  int dropped = 0;
};

// A fresh state: not connected, nothing read, no controller known.
std::unique_ptr<state> newState(model::ModuleID src, std::shared_ptr<const options> opts);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_STATE_H_

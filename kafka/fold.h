// Folding a successful poll into the state: the topics and groups cut down to
// the filters and limits, the message and consumption rates, the change
// events, the remembered brokers and one series point per entity and metric.
//
//   s.connected = true;
//   fold(s, std::move(p), now);
//
// Also the figures derived from the kept picture (partition health, messages
// kept, consumer lag) that the series and the topology share.
#ifndef TELDRIX_KAFKA_FOLD_H_
#define TELDRIX_KAFKA_FOLD_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "kafka/end_table.h"
#include "kafka/poll.h"
#include "kafka/state.h"

namespace kafka {

// Room of every series ring: an hour of points at the default interval.
inline constexpr int kSeriesPoints = 360;

// Partition health of one topic or of the whole cluster.
struct health {
  int64_t offline = 0;  // partitions without a leader
  int64_t under = 0;    // partitions with a leader and fewer in-sync replicas than replicas

  health& operator+=(const health& h) {
    offline += h.offline;
    under += h.under;
    return *this;
  }
  friend bool operator==(const health&, const health&) = default;
};

// A consumer lag and whether any of it could be computed at all.
struct lagSum {
  int64_t sum = 0;
  bool known = false;

  friend bool operator==(const lagSum&, const lagSum&) = default;
};

// Folds the successful poll `p`, taken at `at`, into the state. The first
// poll of a state only sets the picture: rates and events need a previous
// one.
void fold(state& s, poll p, base::Time at);

health topicHealth(const std::map<int32_t, partInfo>& parts);

// Messages kept between the start and end offsets; partitions with an
// unknown offset add nothing. Unknown when no partition's offsets are known.
std::optional<int64_t> kept(const std::map<int32_t, partInfo>& parts);

// The lags of a group on one committed topic that `last` holds: `messages`
// over the committed partitions whose end offset is known (a commit past the
// end adds nothing), `time` the largest partitionLag over the committed
// partitions that the topic has, unknown when any of them cannot be placed
// (it might be the one furthest behind).
struct topicLag {
  const std::string* topic = nullptr;  // the key in the group's committed offsets
  lagSum messages;
  timeLag time;
};

// The lags of `group` on each of its committed topics that `last` holds, in
// topic order, into `out` (emptied first), and the group's totals: the
// messages summed over the topics whose lag is known, and the largest time
// lag, unknown when one topic's is. A topic that `last` does not hold (left
// out by the filters, or gone) adds nothing; each is looked up once.
void groupLags(const state& s, const groupInfo& group, std::vector<topicLag>* out, lagSum* total, timeLag* time);

// Partitions of the kept topics that each node ID leads.
std::map<int32_t, int64_t> leaderCounts(const poll& p);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_FOLD_H_

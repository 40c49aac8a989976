// The figures derived from the kept picture of the cluster that the series
// and the topology share: partition health, messages kept, consumer lag, the
// partitions each broker leads.
#ifndef TELDRIX_KAFKA_FIGURES_H_
#define TELDRIX_KAFKA_FIGURES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kafka/end_table.h"
#include "kafka/poll.h"
#include "kafka/seek.h"
#include "kafka/state.h"

namespace kafka {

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

// The partition health of a topic's partitions.
health topicHealth(const partitionMap& parts);

// Messages kept between the start and end offsets; partitions with an
// unknown offset add nothing. Unknown when no partition's offsets are known.
std::optional<int64_t> kept(const partitionMap& parts);

// The lags of a group on one committed topic that `last` holds: `messages`
// over the committed partitions whose end offset is known (a commit past the
// end adds nothing), `time` the largest partitionLag over the committed
// partitions that the topic has, unknown when any of them cannot be placed
// (it might be the one furthest behind).
struct topicLag {
  const std::string* topic = nullptr;  // the key in the group's committed offsets
  size_t place = 0;                    // the topic's place among the poll's topics
  lagSum messages;
  timeLag time;
};

// The lags of `group` on each of its committed topics that `last` holds, in
// topic order, into `out` (emptied first), and the group's totals: the
// messages summed over the topics whose lag is known, and the largest time
// lag, unknown when one topic's is. A topic that `last` does not hold (left
// out by the filters, or gone) adds nothing; each is looked up once.
// `held` looks up the topics of `last`; callers that ask for the topics of
// their groups in ascending order let it walk them rather than search.
using topicSeeker = seeker<const topicMap>;
void groupLags(const state& s, const groupInfo& group, topicSeeker& held, std::vector<topicLag>* out, lagSum* total,
               timeLag* time);

// The lookups of groupLags for callers that walk every group in order: the
// topics of `last` and their end tables, each walked rather than searched.
struct lagSeekers {
  explicit lagSeekers(const state& s) : held(s.last.topics), tables(s.ends.topics) {}
  topicSeeker held;
  seeker<const flatMap<std::string, endTable>> tables;
};
void groupLags(const state& s, const groupInfo& group, lagSeekers& seek, std::vector<topicLag>* out, lagSum* total,
               timeLag* time);

// Counts by node ID. A cluster has a few brokers and a poll tens of
// thousands of partitions to count for them, so a count must cost no
// search: node IDs are small numbers in practice (0 to n, or a few
// thousand at most), and those index a block of counts directly. Any other
// ID is counted in a map of its own.
//
//   nodeCounts replicas;
//   for (int32_t node : part.replicas) replicas.add(node);
//   replicas.of(3);                                  // 0 when never added
//   replicas.each([](int32_t id, int64_t n) {...});  // ascending IDs
class nodeCounts {
 public:
  // Counts one more for `id`.
  void add(int32_t id) {
    if (id >= 0 && id < kDirect) {
      const auto at = static_cast<size_t>(id);
      if (at >= direct_.size()) direct_.resize(at + 1);
      ++direct_[at];
    } else {
      ++others_[id];
    }
  }
  // The count of `id`; 0 for one never added.
  int64_t of(int32_t id) const {
    if (id >= 0 && id < kDirect) return static_cast<size_t>(id) < direct_.size() ? direct_[static_cast<size_t>(id)] : 0;
    auto it = others_.find(id);
    return it == others_.end() ? 0 : it->second;
  }
  // Calls fn(id, count) for every ID added, in ascending order.
  template <typename Fn>
  void each(Fn&& fn) const {
    auto other = others_.begin();
    for (; other != others_.end() && other->first < 0; ++other) fn(other->first, other->second);
    for (size_t id = 0; id < direct_.size(); ++id) {
      if (direct_[id] > 0) fn(static_cast<int32_t>(id), direct_[id]);
    }
    for (; other != others_.end(); ++other) fn(other->first, other->second);
  }

 private:
  static constexpr int32_t kDirect = 4096;
  std::vector<int64_t> direct_;  // by ID, up to the highest one added below kDirect
  flatMap<int32_t, int64_t> others_;
};

// Adds the partitions of one topic that each node ID leads to `counts`.
void countLeaders(const partitionMap& parts, nodeCounts& counts);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_FIGURES_H_

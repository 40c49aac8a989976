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

// Cuts the topics and groups of `p` down to the first wanted names, as many
// as max_topics and max_groups allow, in ascending order; sets `skipped` to
// the wanted names left out. The kept items stay in place, not copied.
void bounded(state& s, poll& p);

// Recomputes topicRate and consumed from the growth of offsets between
// `last` and the bounded poll `next`, `seconds` apart; leaves both as they
// were when `seconds` is not positive. A topic none of whose end offsets
// could be read gets no rate; a group whose offsets could not be fetched
// keeps the rates of the offsets carried for it, or gets none.
void rates(state& s, const poll& next, double seconds);

// The rates of a state's first poll: 0 for every topic with an end offset
// and every committed topic of a group whose offsets were fetched.
void firstRates(state& s, const poll& first);

// When the group listing of `p` failed, puts back the groups of `last` that
// it lacks, unless they were last listed more than stale_after ago: a
// failed listing says nothing of whether they still exist.
void unlisted(state& s, poll& p, base::Time at);

// Stamps the groups of `p` with what this reading told of them, and for a
// group whose description or offset fetch failed keeps the members,
// coordinator or committed offsets of `last` if they were read within
// stale_after. A description that cannot be replaced so leaves the members
// unknown (-1).
void carry(state& s, poll& p, base::Time at);

// Remembers every broker of `next` as live, marks the others not live, and
// forgets those not seen for longer than stale_after.
void seeBrokers(state& s, const poll& next, base::Time at);

// Adds one point at `at` per entity of `last` and metric, then drops the
// series of entities that no longer exist.
void record(state& s, base::Time at);

health topicHealth(const std::map<int32_t, partInfo>& parts);

// Messages kept between the start and end offsets; partitions with an
// unknown offset add nothing. Unknown when no partition's offsets are known.
std::optional<int64_t> kept(const std::map<int32_t, partInfo>& parts);

// Whether any partition's end offset is known (true for no partitions).
bool anyEndKnown(const std::map<int32_t, partInfo>& parts);

// What `group` has yet to read of `topic` according to `last`, over the
// partitions it committed whose end offset is known. A topic that `last`
// does not hold (left out by the filters, or gone) is not known.
lagSum lag(const state& s, const groupInfo& group, const std::string& topic);

// The lag of `group` summed over the topics whose lag is known.
lagSum groupLag(const state& s, const groupInfo& group);

// How far behind `group` is on `topic` in time, at the time of `last`: the
// largest partitionLag over the committed partitions that the topic has.
// Unknown for a topic that `last` does not hold, and when any of those
// partitions cannot be placed: it might be the one furthest behind.
timeLag topicTimeLag(const state& s, const groupInfo& group, const std::string& topic);

// The largest topicTimeLag over the group's committed topics that `last`
// holds; unknown when one of them is.
timeLag groupTimeLag(const state& s, const groupInfo& group);

// The lags of a group on one committed topic that `last` holds: what lag
// and topicTimeLag give for it.
struct topicLag {
  const std::string* topic = nullptr;  // the key in the group's committed offsets
  lagSum messages;
  timeLag time;
};

// The lags of `group` on each of its committed topics that `last` holds, in
// topic order, into `out` (emptied first), and the group's totals as
// groupLag and groupTimeLag give them; each topic is looked up once for
// all of these.
void groupLags(const state& s, const groupInfo& group, std::vector<topicLag>* out, lagSum* total, timeLag* time);

// Messages per second that `group` read, summed over its committed topics;
// unknown when its offsets could not be fetched and none are kept.
std::optional<double> groupConsumed(const state& s, const std::string& id, const groupInfo& group);

// Adds to `counts` the partitions of `parts` that each node ID leads; a
// partition without a leader counts for no one.
void countLeaders(const std::map<int32_t, partInfo>& parts, std::map<int32_t, int64_t>* counts);

// Partitions of the kept topics that each node ID leads.
std::map<int32_t, int64_t> leaderCounts(const poll& p);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_FOLD_H_

// What one reading of the cluster yields, and what the module remembers of a
// broker between readings.
//
// The maps are ordered by key (names byte-wise, IDs numerically) so that
// everything built from them comes out in a fixed order.
#ifndef TELDRIX_KAFKA_POLL_H_
#define TELDRIX_KAFKA_POLL_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "base/time.h"
#include "kafka/flat_map.h"

namespace kafka {

// Node IDs of brokers, in a given order. Up to four live inside the list
// itself: a partition's replicas then take no heap block of their own, so a
// poll of many partitions is that many blocks smaller, and the walks that
// compare two polls' replicas read no further than the partition.
using nodeList = absl::InlinedVector<int32_t, 4>;

// One partition of a topic.
struct partInfo {
  // Node ID of the leader; negative when the partition has no leader
  // (offline).
  int32_t leader = -1;
  // Node IDs of the assigned and of the in-sync replicas, in the order the
  // metadata gives them.
  nodeList replicas;
  nodeList isr;
  // Earliest available offset and end offset (the offset the next message
  // will get); -1 while unknown.
  int64_t start = -1;
  int64_t end = -1;

  friend bool operator==(const partInfo&, const partInfo&) = default;
};

// The partitions of a topic by partition ID, in one block (kafka/flat_map.h).
using partitionMap = flatMap<int32_t, partInfo>;

struct topicInfo {
  // The topic's partitions by partition ID.
  partitionMap parts;

  friend bool operator==(const topicInfo&, const topicInfo&) = default;
};

struct brokerInfo {
  std::string host;  // advertised host name
  int32_t port = 0;  // advertised port
  std::string rack;  // empty when the broker reports none

  friend bool operator==(const brokerInfo&, const brokerInfo&) = default;
};

// Committed offsets by partition ID, and those by topic name, each in one
// block (kafka/flat_map.h).
using offsetMap = flatMap<int32_t, int64_t>;
using commitMap = flatMap<std::string, offsetMap>;

struct groupInfo {
  // The group's state as the cluster names it ("Stable", "Empty", "Dead",
  // "PreparingRebalance", ...): the description's when the group was
  // described, else the listing's.
  std::string state;
  // The protocol type from the listing ("consumer"); may be empty.
  std::string protocol;
  // Number of members from the description; -1 while unknown (the group was
  // not described, and no recent description is remembered).
  int members = 0;
  // Node ID of the group's coordinator: the description's when there is
  // one, else the listing's; -1 when neither told it.
  int32_t coordinator = -1;
  // Committed offsets by topic and partition: only offsets of 0 or more that
  // came without error. Empty when the offsets were not fetched.
  commitMap committed;

  // Set by the reading when the group was chosen but its description, or
  // the fetch of its offsets, failed. The fold then keeps what an earlier
  // reading told, for at most stale_after, rather than show a failure as
  // zero members or a vanished lag.
  bool describeFailed = false;
  bool fetchFailed = false;
  // When the fold last had the group listed, described and its offsets
  // fetched; the zero time when never.
  base::Time listedAt;
  base::Time describedAt;
  base::Time fetchedAt;

  friend bool operator==(const groupInfo&, const groupInfo&) = default;
};

// The topics and the groups of a poll by name, each map in one block
// (kafka/flat_map.h): the fold, the world and the series walk both maps of
// two polls side by side, and a walk over blocks reads ahead where a walk
// over tree nodes waits for each one. Whoever builds them adds names in
// ascending order, so that each one is appended.
using topicMap = flatMap<std::string, topicInfo>;
using groupMap = flatMap<std::string, groupInfo>;

// One reading of the cluster.
struct poll {
  // The cluster ID that the metadata reports; empty when it reports none.
  std::string cluster;
  // Node ID of the controller; -1 when unknown.
  int32_t controller = -1;
  // Every broker in the metadata, by node ID.
  std::map<int32_t, brokerInfo> brokers;
  // The topics of the metadata that came without a topic-level error, by
  // name: those the cycle's plan kept (kafka/plan.h).
  topicMap topics;
  // The consumer groups that the group listing returned, by group ID, with
  // those a failed listing lacks put back: those the plan kept.
  groupMap groups;
  // The group listing failed, for some brokers or all: a group missing from
  // `groups` may still exist.
  bool groupListingFailed = false;
  // How many wanted topics and groups the limits left out.
  int skipped = 0;

  friend bool operator==(const poll&, const poll&) = default;
};

// Key of the consumption rates: a group reading a topic.
struct groupTopic {
  std::string group;
  std::string topic;

  friend bool operator==(const groupTopic&, const groupTopic&) = default;
  friend auto operator<=>(const groupTopic&, const groupTopic&) = default;
};

struct groupTopicHash {
  size_t operator()(const groupTopic& key) const {
    size_t h = std::hash<std::string>()(key.group);
    return h ^ (std::hash<std::string>()(key.topic) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

// What the module remembers of a broker between polls.
struct brokerSeen {
  brokerInfo info;    // host, port and rack as last seen
  base::Time seen;    // when the broker was last present in the metadata
  bool live = false;  // present in the latest successful poll
};

}  // namespace kafka

#endif  // TELDRIX_KAFKA_POLL_H_

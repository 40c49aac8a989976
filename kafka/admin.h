// The administration requests through which the module reads its cluster.
//
// The reader (kafka/reader.h) speaks to the cluster only through this
// interface, so that what it makes of answers and failures does not depend on
// one Kafka client. Each operation sends its requests and returns what came
// back, nothing more: what the module remembers between readings, and what it
// decides from it, is the reader's. Every operation ends, at the latest, when
// the context's deadline passes; each one reports failures as error values
// whose text ends up in the health note.
//
// A reading lists offsets on one thread while it reads the groups (listGroups,
// the descriptions, fetchOffsets and renew, in that order) on another, so an
// implementation must allow listOffsets to overlap the group operations. No
// other calls overlap.
#ifndef TELDRIX_KAFKA_ADMIN_H_
#define TELDRIX_KAFKA_ADMIN_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "kafka/poll.h"

namespace kafka {

struct brokerMeta {
  int32_t id = -1;
  std::string host;
  int32_t port = 0;
};

struct partitionMeta {
  int32_t id = 0;
  int32_t leader = -1;  // negative when the partition has no leader
  nodeList replicas;
  nodeList isr;
};

struct topicMeta {
  std::string name;
  base::Error err;  // a topic-level error; the partitions are then unusable
  std::vector<partitionMeta> partitions;
};

struct clusterMeta {
  std::string cluster;  // may be empty
  int32_t controller = -1;
  std::vector<brokerMeta> brokers;
  std::vector<topicMeta> topics;
  // The rack of each broker the cluster's description told, by node ID (an
  // empty text for a broker without one); empty when the description did
  // not come back.
  std::map<int32_t, std::string> racks;
};

// A partition whose offsets to list, with its leader, the broker that
// answers for it.
struct ledPartition {
  int32_t partition = 0;
  int32_t leader = -1;
};

// The partitions of one topic whose offsets to list.
struct ledTopic {
  std::string name;
  std::vector<ledPartition> partitions;
};

// One partition's entry of an offset listing: the offset, or an error.
struct listedOffset {
  int64_t offset = -1;
  base::Error err;
};

// Offsets by topic and partition.
using offsetListing = std::map<std::string, std::map<int32_t, listedOffset>>;

// The earliest and the latest offsets of a set of partitions, each listing
// with the error that ended it, if any.
struct offsetListings {
  offsetListing starts;
  base::Error startsErr;
  offsetListing ends;
  base::Error endsErr;
};

struct groupListing {
  std::string state;
  std::string protocol;      // protocol type; empty when unknown
  int32_t coordinator = -1;  // -1 when the listing does not tell
  // The broker said the group uses the classic protocol. Brokers that do
  // not tell the type have no groups of the new protocol, but one that does
  // not tell may belong to a cluster being upgraded.
  bool classic = false;
};

struct groupDescription {
  std::string id;
  base::Error err;  // the description of this group failed
  // The error came from a coordinator that moved, is not ready or is still
  // loading its groups: asked again through a renewed client, it may answer.
  bool coordinatorTrouble = false;
  std::string state;
  int32_t coordinator = -1;  // -1 when the answer does not tell
  int members = 0;
};

// What one request per broker for the descriptions of all its groups
// brought back.
struct jointDescription {
  // False when no time was left to ask: nothing was sent.
  bool asked = false;
  // The call failed, or a broker left it unanswered ("partial").
  base::Error err;
  // The groups described without an error, by the brokers that answered,
  // each coordinated by the broker that described it.
  std::vector<groupDescription> groups;
};

struct groupOffsets {
  std::string id;
  base::Error err;                  // fetching this group's offsets failed
  bool coordinatorTrouble = false;  // as in groupDescription
  // Committed offsets by topic and partition; an entry may carry its own
  // error, and a partition without a commit has a negative offset.
  offsetListing offsets;
};

class admin {
 public:
  virtual ~admin() = default;

  // The cluster metadata for all topics, internal ones included, and the
  // cluster's description, asked for beside it.
  virtual base::Error metadata(const base::Context& ctx, clusterMeta* out) = 0;

  // The earliest and the latest offsets (read-uncommitted) of the given
  // partitions, each asked of its leader, all at once. Each listing fails
  // on its own, and a failed one may still have filled some entries.
  virtual void listOffsets(const base::Context& ctx, const std::vector<ledTopic>& topics, offsetListings* out) = 0;

  // Every consumer group of the cluster by group ID, whatever its state or
  // type. A listing that fails for some brokers keeps the groups of the
  // others in `out`.
  virtual base::Error listGroups(const base::Context& ctx, std::map<std::string, groupListing>* out) = 0;

  // Descriptions of the named groups, one request each. A failed call may
  // still have described some of them.
  virtual base::Error describeGroups(const base::Context& ctx, const std::vector<std::string>& ids,
                                     std::vector<groupDescription>* out) = 0;

  // The descriptions of every group of the cluster, one request per broker
  // for all the groups it coordinates.
  virtual void describeAllGroups(const base::Context& ctx, jointDescription* out) = 0;

  // The committed offsets of the named groups, with the coordinator of each
  // as far as it is known: the groups of a known coordinator are asked of it
  // together, the others one request each; failures are per group.
  virtual std::vector<groupOffsets> fetchOffsets(const base::Context& ctx, const std::vector<std::string>& ids,
                                                 const std::map<std::string, int32_t>& coordinators) = 0;

  // Replaces the connection by a fresh one, whose coordinator lookups start
  // afresh; false when that is not possible. A request under way on another
  // thread finishes on the old one.
  virtual bool renew() = 0;
};

}  // namespace kafka

#endif  // TELDRIX_KAFKA_ADMIN_H_

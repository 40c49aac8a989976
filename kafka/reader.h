// One reading of the cluster, and what readings remember of it between
// them.
//
//   reader r(admin, memory);   // one per reading
//   poll p;
//   std::string note;
//   if (base::Error err = r.read(ctx, opts, keepGroups, &p, &note)) ...;  // the metadata failed
//
// A reading runs in steps: the metadata, whose topics the plan cuts at once
// (kafka/plan.h); then, on two threads at once, the start and end offsets of
// the kept topics, and the groups (listing, confirming the missing ones,
// planning which to keep, describing the kept ones, fetching their committed
// offsets).
//
// Only a failure of the metadata request fails a reading; every later failure
// leaves a part of the picture unknown and adds a phrase to the note that the
// module shows in its health record.
//
// What readings remember (readingMemory), which belongs to the connection:
// - the racks brokers last reported, for a reading whose cluster description
//   fails: a rack does not change while a broker runs;
// - the group listings, to confirm the groups a listing lacks
//   (kafka/missing_groups.h);
// - whether the latest listing was complete, which of its groups use the
//   classic protocol, and a pause after a joint description that failed:
//   classic groups are described together, one request per broker for every
//   group it coordinates, when the listing was complete and a good part of
//   the listed groups are wanted (a request per group costs the client a
//   coordinator lookup and two descriptions); groups of the new protocol,
//   and those the joint description missed, failed or called "Dead" (its
//   answer for a group of the new protocol), are described one by one. A
//   cluster of more than 5,000 groups is described one by one (a broker's
//   joint answer could outgrow the client's largest response), and so are
//   the next 30 readings after a joint description that failed or timed out.
//
// A group whose coordinator answers "not coordinator", "coordinator not
// available" or "coordinator load in progress" is asked again within the same
// reading through a renewed client (admin::renew), at most one renewal per
// reading: the client would otherwise keep sending to a coordinator that
// moved. When the client cannot be renewed such groups keep their error.
#ifndef TELDRIX_KAFKA_READER_H_
#define TELDRIX_KAFKA_READER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "kafka/admin.h"
#include "kafka/missing_groups.h"
#include "kafka/options.h"
#include "kafka/poll.h"

namespace kafka {

// What readings over one connection remember of the cluster between them.
struct readingMemory {
  // The rack each broker last reported, by node ID.
  std::map<int32_t, std::string> racks;
  missingGroups missing;
  // The classic groups of the latest listing.
  std::set<std::string> classic;
  // Every broker answered the latest listing, and its missing groups were
  // told.
  bool listingComplete = false;
  // Readings left before groups are described together again.
  int jointPause = 0;
};

class reader {
 public:
  // Puts back into the poll the groups a failed listing lacks and cuts its
  // groups down to those kept; returns how many wanted ones the limit left
  // out (planGroups, kafka/plan.h).
  using planGroupsFunc = std::function<int(poll&)>;

  // A reading through `a` that remembers in `memory`; both outlive it.
  reader(admin& a, readingMemory& memory) : admin_(a), memory_(memory) {}
  reader(const reader&) = delete;
  reader& operator=(const reader&) = delete;

  // Reads the cluster under the deadline that `ctx` carries, keeping the
  // topics `opts` keeps and the groups `planGroups` keeps. On success fills
  // `out` and `note` (the phrases of everything that went wrong, joined by
  // "; "; empty when nothing did). On failure returns the metadata request's
  // error unchanged and leaves `out` empty and `note` empty; nothing else is
  // then asked.
  base::Error read(const base::Context& ctx, const options& opts, const planGroupsFunc& planGroups, poll* out,
                   std::string* note);

 private:
  // The brokers and topics of the metadata into `p`; a topic with an error
  // adds a phrase instead.
  void enterMetadata(clusterMeta meta, poll& p, std::vector<std::string>* phrases);

  // Lists the start and end offsets of the topics of `p` and enters them;
  // a partition that a listing does not give keeps its value. Returns the
  // phrases of the listings that failed, start before end.
  std::vector<std::string> readOffsets(const base::Context& ctx, poll& p);

  // Lists the consumer groups into `p.groups`, lets the plan keep some,
  // describes the kept ones and fetches their committed offsets. A listing
  // that fails keeps the groups of the brokers that answered and sets
  // `p.groupListingFailed`; a kept group whose description or offset fetch
  // fails is marked so. Returns the phrases of what failed.
  std::vector<std::string> readGroups(const base::Context& ctx, const planGroupsFunc& planGroups, poll& p,
                                      int* skipped);
  base::Error listGroups(const base::Context& ctx, std::map<std::string, groupListing>* out);
  base::Error describeGroups(const base::Context& ctx, const std::vector<std::string>& ids,
                             std::vector<groupDescription>* out);
  // The classic groups of `ids` described together, when that is worth it;
  // the rest left in `rest`.
  void describeTogether(const base::Context& ctx, const std::vector<std::string>& ids,
                        std::vector<groupDescription>* out, std::vector<std::string>* rest);
  base::Error describeOneByOne(const base::Context& ctx, const std::vector<std::string>& ids,
                               std::vector<groupDescription>* out);
  std::vector<groupOffsets> fetchOffsets(const base::Context& ctx, const std::vector<std::string>& ids);

  // Asks `ask` again for the groups of `answers` whose coordinator was in
  // trouble, through a renewed client, and puts its answers in their place.
  template <typename Answer, typename Ask>
  void askMovedAgain(const base::Context& ctx, std::vector<Answer>& answers, Ask&& ask);

  admin& admin_;
  readingMemory& memory_;

  // Whether this reading renewed the client, and the coordinator of each
  // group that its description gave one (the group reading's only).
  bool renewed_ = false;
  std::map<std::string, int32_t> coordinators_;
};

}  // namespace kafka

#endif  // TELDRIX_KAFKA_READER_H_

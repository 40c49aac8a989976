// Change events: what changed in the cluster between two successful polls,
// queued in the state until the poll cycle sends them.
//
//   changes(s, bounded, now);    // while folding, before s.last is replaced
//   ...
//   cs.Events = flush(s, now);   // once per cycle, when the change set is sent
//
// Every event takes the next number of the state ("topic-created/7"); the
// queue holds at most kMaxPending events, and those refused beyond it are
// summed up by one "dropped" notice at the next flush. The events of one
// comparison come out in a fixed order: topics by name, partitions and
// brokers by ID, groups by ID, whatever the maps held.
//
// An entity whose reference cannot be built (a group with an empty ID, an
// instance name that is not a valid module ID) raises no event at all: the
// host could not place it.
#ifndef TELDRIX_KAFKA_EVENTS_H_
#define TELDRIX_KAFKA_EVENTS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "kafka/entities.h"
#include "kafka/poll.h"
#include "kafka/state.h"
#include "sdk/model/entity_ref.h"
#include "sdk/model/event.h"
#include "sdk/model/status.h"
#include "sdk/model/vocab.h"

namespace kafka {

// How many events wait for a send at most.
inline constexpr size_t kMaxPending = 500;

// Queues the events of comparing `last` with `next`, whose topic and group
// maps are already bounded by the filters and limits. Must run before `last`
// is replaced.
void changes(state& s, const poll& next, base::Time at);

// The partition events of one topic present in both polls, then its one
// "leader" event when leaders moved.
void partitionChanges(state& s, base::Time at, const std::string& topic, const partitionMap& before,
                      const partitionMap& after);

// "broker-lost" for the brokers `next` lacks, then "broker-joined" for those
// it adds; brokers are compared by node ID only.
void brokerChanges(state& s, const poll& next, base::Time at);

// "broker 2" for one node ID, "brokers 2, 3" for several, in list order.
std::string brokers(const std::vector<int32_t>& ids);

// The members of `from` that `in` lacks, in the order of `from`.
std::vector<int32_t> missing(const nodeList& from, const nodeList& in);

// Queues one event about the entity of `kind` and `native`, or, when the
// queue is full, only counts it as dropped; a full queue hands out no number.
void event(state& s, base::Time at, const model::Kind& kind, std::string_view native, model::Severity severity,
           std::string_view eventKind, std::string message);

// Evaluates the progress of every group `s.progress` holds against the
// members of `s.last`, keeps the evaluation in the group's `latest`, and
// raises "group-stalled", "group-stopped" or
// "group-rewound" when a group's evaluation turns to one of those, and
// "group-progressing" when it leaves them for "ok" or "lagging". A group
// without a verdict keeps its last one and raises nothing.
void progressChanges(state& s, base::Time at);

// Hands the queued events over, followed by the "dropped" notice when events
// were refused since the last flush, and empties the queue.
std::vector<model::Event> flush(state& s, base::Time at);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_EVENTS_H_

// What a cycle keeps of what it reads, decided once, before anything but the
// metadata and the group listing is asked: the first wanted topics and
// groups within max_topics and max_groups (kafka/limits.h), after the groups
// that a failed listing lacks are put back (kafka/missing_groups.h). Only
// the kept topics have their offsets listed and only the kept groups are
// described and fetched; the fold takes the poll as planned.
//
//   skipped = planTopics(opts, p);            // after the metadata
//   skipped += planGroups(s, p, now);         // after the group listing
#ifndef TELDRIX_KAFKA_PLAN_H_
#define TELDRIX_KAFKA_PLAN_H_

#include "base/time.h"
#include "kafka/options.h"
#include "kafka/poll.h"
#include "kafka/state.h"

namespace kafka {

// Cuts `p.topics` down to the topics `opts` keeps; returns how many wanted
// ones its limit left out.
int planTopics(const options& opts, poll& p);

// Puts back the groups of `s.last` that a failed listing lacks (at `at`),
// then cuts `p.groups` down to the groups the options of `s` keep; returns
// how many wanted ones the limit left out.
int planGroups(const state& s, poll& p, base::Time at);

// Both, with the count in `p.skipped`: the plan of a poll read whole.
void plan(const state& s, poll& p, base::Time at);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_PLAN_H_

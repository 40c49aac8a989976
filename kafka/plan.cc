/*
 * Cuts a poll's topics and groups down to their limits, adding up the overflow.
 */
#include "kafka/plan.h"

#include "kafka/limits.h"
#include "kafka/missing_groups.h"

namespace kafka {

int planTopics(const options& opts, poll& p) { return keep(p.topics, topicLimit(opts)); }

int planGroups(const state& s, poll& p, base::Time at) {
  // Runs before the cut, so that groups put back also fall under the limit.
  putBackUnlisted(s, p, at);
  return keep(p.groups, groupLimit(*s.opts));
}

void plan(const state& s, poll& p, base::Time at) { p.skipped = planTopics(*s.opts, p) + planGroups(s, p, at); }

}  // namespace kafka

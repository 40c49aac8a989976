// When a consumer group that the module knew is missing from a reading, and
// whether it is gone. The whole policy lives here; the reader and the
// cycle's plan call it.
//
// A listing that every broker answered can still lack a group that exists:
// while a group's coordinator moves, the broker that gave it up no longer
// lists it, the one taking it over may not list it yet, and neither reports
// an error. So a group of the previous listing that a listing lacks is
// described before it is let go (missingGroups::confirm): a "Dead" group is
// gone; a live one is listed again with the state described; one that cannot
// be described makes the listing count as failed (it keeps the groups it
// has), and is asked about again in the next readings, at most
// kConfirmations times.
//
// A listing that failed, for some brokers or all, says nothing of the groups
// it lacks: the plan puts back those of the latest poll (putBackUnlisted),
// for at most stale_after after they were last listed.
#ifndef TELDRIX_KAFKA_MISSING_GROUPS_H_
#define TELDRIX_KAFKA_MISSING_GROUPS_H_

#include <cstddef>
#include <map>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "kafka/admin.h"
#include "kafka/poll.h"
#include "kafka/state.h"

namespace kafka {

// How many readings in a row ask about a group that is missing from the
// listing and that no description could confirm, before it is let go.
inline constexpr int kConfirmations = 10;

// What readings remember of the group listings between them.
class missingGroups {
 public:
  // Called with each listing that every broker answered: describes through
  // `a` the groups of the previous listing that `listing` lacks and enters
  // the live ones into it again. Returns why a missing group could not be
  // told gone or alive; the listing then counts as failed.
  base::Error confirm(const base::Context& ctx, admin& a, std::map<std::string, groupListing>* listing);

  // How many groups the latest listing held with those still unconfirmed;
  // after a confirmation without error, the listing's size.
  size_t listed() const { return listed_.size(); }

 private:
  // The latest listing, confirmed, with the groups still unconfirmed: what
  // the next listing is compared with.
  std::map<std::string, groupListing> listed_;
  // Groups missing from the listing that could not be described yet, with
  // how many readings tried.
  std::map<std::string, int> unconfirmed_;
};

// When the group listing of `p` failed, puts back the groups of `s.last` that
// it lacks, unless they were last listed more than stale_after before `at`;
// they count as neither described nor fetched.
void putBackUnlisted(const state& s, poll& p, base::Time at);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_MISSING_GROUPS_H_

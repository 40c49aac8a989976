// How a consumer group gets on with the partitions it reads: an evaluation of
// each partition from the committed and end offsets the polls observed, and
// the group's evaluation as its worst partition's.
//
//   partitionProgress p;
//   p.observe(at, committed, end);      // once per poll that read both
//   progress v = p.evaluate(hasMembers);  // progress::unknown until the window is full
//
// The offset fetch tells no commit times, so what the commits did is judged
// from the polls: a window of the latest observations, kWindow of them, at
// least kSpacing apart but for the newest (which a later poll replaces
// while it is closer than that to the one before it); no
// verdict before the window is full, so at the shortest interval a verdict
// takes about a minute and covers about a minute.
//
// The rules, in this order, on the window's observations (lag = end -
// committed):
// 1. "rewound": a committed offset went backwards within the window (a
//    reset to an earlier offset, or the offsets topic lost commits).
// 2. "ok": the newest observation has no lag.
// 3. "stopped": the group has no members and lag remains: nobody reads.
// 4. "stalled": the group has members, its committed offset has not moved
//    across the window, and lag remains: its consumers are stuck.
// 5. "lagging": commits advance, but the lag grew from the oldest to the
//    newest observation, never shrank in between and was never zero: the
//    consumers fall behind.
// 6. "ok" otherwise: commits advance and the lag does not keep growing.
//
// A group's evaluation is its worst partition's, in the order ok, lagging,
// stalled, stopped, rewound; partitions without a verdict do not count, and
// a group none of whose partitions has one has none either.
#ifndef TELDRIX_KAFKA_PROGRESS_H_
#define TELDRIX_KAFKA_PROGRESS_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "base/time.h"

namespace kafka {

// An evaluation, in the order of how bad it is.
enum class progress : uint8_t { unknown, ok, lagging, stalled, stopped, rewound };

// The evaluation's text, as the attributes and events show it ("ok",
// "lagging", ...); empty for unknown.
std::string_view progressText(progress p);

// The worse of two evaluations.
inline progress worse(progress a, progress b) { return a < b ? b : a; }

class partitionProgress {
 public:
  static constexpr int kWindow = 10;
  static constexpr base::Duration kSpacing = 6 * base::kSecond;

  // One poll's committed and end offsets of the partition, at `at`, which
  // must not go back. A negative offset (not known) is not observed.
  void observe(base::Time at, int64_t committed, int64_t end);

  // The evaluation by the rules above; `hasMembers` is whether the group has
  // members now.
  progress evaluate(bool hasMembers) const;

  // When the committed offset took its current value: the first observation
  // that had it, however long ago. Zero before any observation.
  base::Time committedSince() const;

 private:
  struct observation {
    int64_t at = 0;  // Unix nanoseconds
    int64_t committed = 0;
    int64_t end = 0;
  };
  const observation& nth(int i) const { return ring_[(first_ + i) % kWindow]; }

  std::array<observation, kWindow> ring_{};
  int first_ = 0;
  int count_ = 0;
  // When a commit last went backwards; zero when none did.
  int64_t rewoundAt_ = 0;
  // When the committed offset took its current value.
  int64_t committedAt_ = 0;
};

}  // namespace kafka

#endif  // TELDRIX_KAFKA_PROGRESS_H_

// How a consumer group gets on with the partitions it reads: an evaluation of
// each partition from the committed and end offsets the polls observed, and
// the group's evaluation as its worst partition's.
//
//   partitionProgress p;
//   p.observe(at, committed, end);    // once per poll that read both
//   progress v = p.evaluate(members);  // progress::unknown until the window is full
//
//   observeProgress(s.progress, s.last, at);          // once per fold
//   progressVerdict v = evaluateGroup(s.progress["g"], members);
//
// The offset fetch tells no commit times, so what the commits did is judged
// from the polls: a window of the latest observations, kWindow of them, one
// for each period of kSpacing (counted from the Unix epoch) that had one:
// the last poll of the period (the newest observation stands for the
// latest poll until a later one of its period replaces it). Polls kSpacing
// or more apart are each observed; faster polls are thinned to about one a
// kSpacing. No verdict before the window is full, so at the shortest
// interval a verdict takes about a minute and covers about a minute.
//
// The rules, in this order, on the window's observations (lag = end -
// committed):
// 1. "rewound": a committed offset went backwards within the window (a
//    reset to an earlier offset, or the offsets topic lost commits).
// 2. "ok": the newest observation has no lag.
// 3. "stopped": the group has no members, and its committed offset stood
//    behind the end offset, unmoved, across the whole window (lag at the
//    oldest observation as at the newest): nobody reads. (A consumer that
//    restarts within the window leaves no verdict of this kind, and nor
//    does a quiet partition that has just had records.)
// 4. "stalled": the same with members: its consumers are stuck.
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
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "kafka/end_column.h"
#include "kafka/flat_map.h"

namespace kafka {

// An evaluation, in the order of how bad it is.
enum class progress : uint8_t { unknown, ok, lagging, stalled, stopped, rewound };

// The evaluation's text, as the attributes and events show it ("ok",
// "lagging", ...); empty for unknown.
std::string_view progressText(progress p);

// The worse of two evaluations.
inline progress worse(progress a, progress b) { return a < b ? b : a; }

// The instants of a window's observations and the slots of its ring that
// hold them: kWindow observations at most, the last of each period of
// kSpacing that had one (the newest replaced by a later observation of its
// period).
//
// The partitions of one topic that a group commits on are observed at the
// same polls, so their windows share one of these (topicProgress below): a
// window then holds only its offsets, in about half the room.
class windowTimes {
 public:
  static constexpr int kWindow = 10;
  static constexpr base::Duration kSpacing = 6 * base::kSecond;

  // Where the next observation goes: the slot it takes, and whether the
  // window grows by one or moves past its oldest observation.
  struct step {
    int8_t slot = 0;
    bool grows = false;
    bool advances = false;
  };

  // The step of an observation at `at` (Unix nanoseconds), which must not
  // go back.
  step next(int64_t at) const;
  void apply(const step& s, int64_t at);

  int count() const { return count_; }
  // The slot of the i-th observation, the oldest first.
  int slot(int i) const { return (first_ + i) % kWindow; }
  int64_t at(int i) const { return at_[slot(i)]; }

  // The same observations at the same instants, in whatever slots.
  bool sameAs(const windowTimes& other) const;

 private:
  std::array<int64_t, kWindow> at_{};
  int8_t first_ = 0;
  int8_t count_ = 0;
};

// What a window keeps of each observation but its instant, which a
// windowTimes holds: the committed and end offsets, and when the committed
// offset last went backwards and took its current value. Every call names
// the times the window goes by, which must be the same from call to call
// but for the steps observe() was told of.
class windowOffsets {
 public:
  windowOffsets() = default;
  windowOffsets(const windowOffsets& other) { *this = other; }
  windowOffsets& operator=(const windowOffsets& other);
  windowOffsets(windowOffsets&&) noexcept = default;
  windowOffsets& operator=(windowOffsets&&) noexcept = default;

  // Records an observation at `at`, which `times` is about to take as `s`
  // (the caller applies the step after). Both offsets must be known.
  void observe(const windowTimes& times, const windowTimes::step& s, int64_t at, int64_t committed, int64_t end);

  // The evaluation by the rules of partitionProgress; `members` as there.
  progress evaluate(const windowTimes& times, int members) const;

  // When the committed offset took its current value; zero before any
  // observation.
  base::Time committedSince(const windowTimes& times) const;

  // Whether the window goes by times of its own (ownTimes()) rather than
  // those its topic shares.
  bool hasOwnTimes() const { return apart_ != nullptr && apart_->ownTimes; }
  windowTimes& ownTimes() { return apart_->times; }
  const windowTimes& ownTimes() const { return apart_->times; }
  // From the shared times `shared` to times of its own, a copy of them.
  void detach(const windowTimes& shared);
  // Back from its own times to `shared`, which must be the same as them.
  void rejoin(const windowTimes& shared);

 private:
  struct offsets {
    int64_t committed = 0;
    int64_t end = 0;
  };
  // An observation's offsets as the ring holds them: relative to base_.
  // They fit 32 bits unless the window spans more than about two billion
  // offsets (a huge lag, a reset far back); the window then keeps full
  // offsets apart instead. On a large cluster the windows are most of what
  // the module keeps, and every poll reads them.
  struct narrow {
    int32_t committed = 0;
    int32_t end = 0;
  };
  // What few windows need, in a block of their own: full offsets, and times
  // that differ from those the topic shares.
  struct apartState {
    bool wide = false;
    std::array<offsets, windowTimes::kWindow> full{};
    bool ownTimes = false;
    windowTimes times;
  };

  offsets stored(int slot) const;
  // Writes `o` into `slot` of `times`, first moving the ring to another
  // base_ when it does not fit.
  void put(const windowTimes& times, int slot, const offsets& o);
  // Moves the ring to the base of `o`, about to go into `slot`, with the
  // other observations it keeps; to full offsets, for good, when they do
  // not all fit that base.
  void rebase(const windowTimes& times, int slot, const offsets& o);
  narrow encode(const offsets& o) const;
  static bool fits(const offsets& o, int64_t base);
  bool wide() const { return apart_ != nullptr && apart_->wide; }
  apartState& apart();

  std::array<narrow, windowTimes::kWindow> ring_{};
  int64_t base_ = 0;
  // When a commit last went backwards; zero when none did.
  int64_t rewoundAt_ = 0;
  // When the committed offset took its current value.
  int64_t committedAt_ = 0;
  // Null for a window of narrow offsets on shared times, as most are.
  std::unique_ptr<apartState> apart_;
};

// One partition's window, with times of its own.
class partitionProgress {
 public:
  static constexpr int kWindow = windowTimes::kWindow;
  static constexpr base::Duration kSpacing = windowTimes::kSpacing;

  // One poll's committed and end offsets of the partition, at `at`, which
  // must not go back. A negative offset (not known) is not observed.
  void observe(base::Time at, int64_t committed, int64_t end);

  // The evaluation by the rules above; `members` is the group's member count
  // now, -1 when unknown (then no verdict where it matters).
  progress evaluate(int members) const { return offsets_.evaluate(times_, members); }

  // When the committed offset took its current value: the first observation
  // that had it, however long ago. Zero before any observation.
  base::Time committedSince() const { return offsets_.committedSince(times_); }

 private:
  windowTimes times_;
  windowOffsets offsets_;
};

// A group's evaluation without the partitions that gave it: what the
// topology shows, and what decides whether an event is due.
struct progressRating {
  progress value = progress::unknown;
  // Partitions with a verdict other than ok.
  int notOk = 0;
};

// What the module keeps of one group's progress on one topic.
struct topicProgress {
  // The windows of the partitions of the topic the group commits on, by
  // ascending partition ID. One block for all of them: the polls walk every
  // window of every group, and on a large cluster they are most of what the
  // module keeps.
  std::vector<std::pair<int32_t, windowOffsets>> parts;
  // The times of the windows that have none of their own: all of them while
  // the group's fetches read every partition. A window that misses a poll
  // the others see takes a copy of its own, and comes back once its times
  // are these again.
  windowTimes times;
  // The evaluation over them as of the latest poll: what the group's edge
  // to the topic shows until the next.
  progressRating latest;

  const windowTimes& timesOf(const windowOffsets& w) const { return w.hasOwnTimes() ? w.ownTimes() : times; }
  progress evaluate(const windowOffsets& w, int members) const { return w.evaluate(timesOf(w), members); }
  base::Time committedSince(const windowOffsets& w) const { return w.committedSince(timesOf(w)); }
};

// What the module keeps of one group's progress between polls.
struct groupProgress {
  // By topic: the topics the group commits on, in one block
  // (kafka/flat_map.h). Topics are found by any text form, so that a lookup
  // builds no string.
  flatMap<std::string, topicProgress> partitions;
  // The group's evaluation as of the latest poll, and since when it has held
  // it; unknown until there is a verdict.
  progress verdict = progress::unknown;
  base::Time since;
  // The evaluation of the latest poll (unknown when it gave none) and how
  // many partitions it found not "ok": what the group shows until the next.
  progress latest = progress::unknown;
  int latestNotOk = 0;
};

// The progress of every group, by group ID, in one block (kafka/flat_map.h).
using progressMap = flatMap<std::string, groupProgress>;

// A group's evaluation over some of its partitions.
struct progressVerdict {
  progress value = progress::unknown;
  // Partitions with a verdict other than ok.
  int notOk = 0;
  // The partitions that gave `value` (unless ok), in topic and partition
  // order, with the earliest time any of them took its committed offset.
  std::vector<std::pair<std::string, int32_t>> worst;
  base::Time worstSince;
};

// Adds one observation per partition that a group of `p` committed on, from
// a fresh offset fetch and the partition's end offset in `p`: a group whose
// fetch failed this time is observed not at all (its carried offsets would
// look like commits that stand still). Forgets the groups `p` does not hold
// and the partitions a group no longer commits on. Then rates every group
// and each of its topics with its member count in `p` (the latest
// fields), in the same walk, so that each partition is read once a poll.
void observeProgress(progressMap& all, const poll& p, base::Time at);
// The same with the end offsets of `p` as `ends` holds them
// (kafka/end_column.h), as a fold has them at hand.
void observeProgress(progressMap& all, const poll& p, const endColumn& ends, base::Time at);

// The evaluation of `g` over its partitions, or those of `topic` when it is
// not empty. `members` is the group's member count, -1 when unknown: then a
// partition that needs it (stopped or stalled) has no verdict.
progressVerdict evaluateGroup(const groupProgress& g, int members, std::string_view topic = {});

}  // namespace kafka

#endif  // TELDRIX_KAFKA_PROGRESS_H_

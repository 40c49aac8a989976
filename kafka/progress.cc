#include "kafka/progress.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "base/prefetch.h"
#include "kafka/poll.h"
#include "kafka/seek.h"

namespace kafka {

std::string_view progressText(progress p) {
  switch (p) {
    case progress::unknown: return "";
    case progress::ok: return "ok";
    case progress::lagging: return "lagging";
    case progress::stalled: return "stalled";
    case progress::stopped: return "stopped";
    case progress::rewound: return "rewound";
  }
  return "";
}

namespace {

// The period of kSpacing, counted from the Unix epoch, that holds `at`.
base::Time periodOf(int64_t at) { return base::Time::FromUnixNanos(at).Truncate(windowTimes::kSpacing); }

}  // namespace

windowTimes::step windowTimes::next(int64_t at) const {
  // The newest observation stands for the latest poll of its period until a
  // later poll of the same period replaces it, so that the window keeps
  // covering about kWindow spacings however fast the polls. The periods are
  // the same for every window, whatever it saw before: one that missed a
  // poll holds the same instants as the others again once the period of the
  // poll it missed has left the window. (Spacing each observation from the
  // one before would keep such a window out of step with the others for as
  // long as it lives.)
  if (count_ > 0 && periodOf(at_[slot(count_ - 1)]) == periodOf(at)) {
    return {static_cast<int8_t>(slot(count_ - 1)), false, false};
  }
  if (count_ == kWindow) return {first_, false, true};
  return {static_cast<int8_t>(slot(count_)), true, false};
}

void windowTimes::apply(const step& s, int64_t at) {
  at_[s.slot] = at;
  if (s.grows) ++count_;
  if (s.advances) first_ = static_cast<int8_t>((first_ + 1) % kWindow);
}

bool windowTimes::sameAs(const windowTimes& other) const {
  if (count_ != other.count_) return false;
  for (int i = 0; i < count_; ++i) {
    if (at(i) != other.at(i)) return false;
  }
  return true;
}

windowOffsets& windowOffsets::operator=(const windowOffsets& other) {
  if (this == &other) return *this;
  ring_ = other.ring_;
  base_ = other.base_;
  rewoundAt_ = other.rewoundAt_;
  committedAt_ = other.committedAt_;
  apart_ = other.apart_ != nullptr ? std::make_unique<apartState>(*other.apart_) : nullptr;
  return *this;
}

windowOffsets::apartState& windowOffsets::apart() {
  if (apart_ == nullptr) apart_ = std::make_unique<apartState>();
  return *apart_;
}

windowOffsets::offsets windowOffsets::stored(int slot) const {
  if (wide()) return apart_->full[slot];
  const narrow& n = ring_[slot];
  return {base_ + n.committed, base_ + n.end};
}

windowOffsets::narrow windowOffsets::encode(const offsets& o) const {
  return {static_cast<int32_t>(o.committed - base_), static_cast<int32_t>(o.end - base_)};
}

bool windowOffsets::fits(const offsets& o, int64_t base) {
  // Offsets are never negative here, so neither difference overflows.
  auto narrowable = [](int64_t d) {
    return d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max();
  };
  return narrowable(o.committed - base) && narrowable(o.end - base);
}

void windowOffsets::rebase(const windowTimes& times, int slot, const offsets& o) {
  // The observations the window keeps besides the one `slot` is about to
  // take.
  auto eachKept = [&](auto&& fn) {
    for (int i = 0; i < times.count(); ++i) {
      if (int s = times.slot(i); s != slot) fn(s);
    }
  };
  std::array<offsets, windowTimes::kWindow> kept{};
  bool fit = fits(o, o.committed);
  eachKept([&](int s) {
    kept[s] = stored(s);
    fit = fit && fits(kept[s], o.committed);
  });
  if (!fit) apart().wide = true;
  base_ = o.committed;
  eachKept([&](int s) { put(times, s, kept[s]); });
}

void windowOffsets::put(const windowTimes& times, int slot, const offsets& o) {
  if (!wide() && !fits(o, base_)) rebase(times, slot, o);
  if (wide()) {
    apart_->full[slot] = o;
  } else {
    ring_[slot] = encode(o);
  }
}

void windowOffsets::observe(const windowTimes& times, const windowTimes::step& s, int64_t at, int64_t committed,
                            int64_t end) {
  if (times.count() == 0) {
    committedAt_ = at;
  } else {
    const int64_t newest = stored(times.slot(times.count() - 1)).committed;
    if (committed != newest) committedAt_ = at;
    if (committed < newest) rewoundAt_ = at;
  }
  put(times, s.slot, {committed, end});
}

progress windowOffsets::evaluate(const windowTimes& times, int members) const {
  const int count = times.count();
  if (count < windowTimes::kWindow) return progress::unknown;
  if (rewoundAt_ != 0 && rewoundAt_ >= times.at(0)) return progress::rewound;
  auto lag = [](const offsets& o) { return o.end > o.committed ? o.end - o.committed : 0; };
  const offsets newest = stored(times.slot(count - 1));
  const int64_t newestLag = lag(newest);
  // Most windows end here: the oldest observation is read only past it.
  if (newestLag == 0) return progress::ok;
  const offsets oldest = stored(times.slot(0));
  const int64_t oldestLag = lag(oldest);
  // Commits that stood still tell that nobody reads only if there was
  // something to read all along: a partition that was quiet for a minute
  // and has just had records has a committed offset that has not moved
  // either, until the consumer's next commit.
  if (newest.committed == oldest.committed && oldestLag > 0) {
    if (members < 0) return progress::unknown;
    return members == 0 ? progress::stopped : progress::stalled;
  }
  bool growing = newestLag > oldestLag;
  int64_t before = 0;
  for (int i = 0; growing && i < count; ++i) {
    int64_t now = lag(stored(times.slot(i)));
    if (now == 0 || (i > 0 && now < before)) growing = false;
    before = now;
  }
  return growing ? progress::lagging : progress::ok;
}

base::Time windowOffsets::committedSince(const windowTimes& times) const {
  return times.count() == 0 ? base::Time() : base::Time::FromUnixNanos(committedAt_);
}

void windowOffsets::detach(const windowTimes& shared) {
  apartState& a = apart();
  a.ownTimes = true;
  a.times = shared;
}

void windowOffsets::rejoin(const windowTimes& shared) {
  const windowTimes& own = apart_->times;
  // The same observations, from the slots of its own times to those of the
  // shared ones.
  if (wide()) {
    std::array<offsets, windowTimes::kWindow> moved{};
    for (int i = 0; i < own.count(); ++i) moved[shared.slot(i)] = apart_->full[own.slot(i)];
    apart_->full = moved;
  } else {
    std::array<narrow, windowTimes::kWindow> moved{};
    for (int i = 0; i < own.count(); ++i) moved[shared.slot(i)] = ring_[own.slot(i)];
    ring_ = moved;
  }
  apart_->ownTimes = false;
  if (!apart_->wide) apart_.reset();
}

void partitionProgress::observe(base::Time at, int64_t committed, int64_t end) {
  if (committed < 0 || end < 0) return;
  const int64_t t = at.UnixNanos();
  windowTimes::step s = times_.next(t);
  offsets_.observe(times_, s, t, committed, end);
  times_.apply(s, t);
}

namespace {

// Adds the evaluation of one partition to a rating.
void rate(progressRating& r, progress p) {
  if (p == progress::unknown) return;
  if (p != progress::ok) ++r.notOk;
  r.value = worse(r.value, p);
}

// Adds a rating over other partitions to `r`.
void rate(progressRating& r, const progressRating& more) {
  r.value = worse(r.value, more.value);
  r.notOk += more.notOk;
}

// Asks for a window, about to be walked and written.
void prefetchWindow(const std::pair<int32_t, windowOffsets>& w) { base::PrefetchForWrite(&w, sizeof(w)); }

// The walk asks for the windows of the topic after the current one as it
// goes through the current one's, one window per window, for a steady
// stream rather than bursts the processor cannot take in. For a group's
// last topic, that is the next group's first, which the walk needs the
// topics of the next group for: it asks for those of the group after the
// next one, and returns the first topic of the next group.
const topicProgress* prefetchAhead(const sortedRewrite<std::string, groupProgress>& groups) {
  if (const groupProgress* later = groups.ahead(1); later != nullptr && !later->partitions.empty()) {
    base::PrefetchForWrite(&*later->partitions.begin(), later->partitions.size() * sizeof(*later->partitions.begin()));
  }
  const groupProgress* next = groups.ahead(0);
  return next == nullptr || next->partitions.empty() ? nullptr : &next->partitions.begin()->second;
}

// One poll's step in the times a topic's windows share: where its
// observation goes and what the times are after it. It is applied once the
// walk over the topic's windows is over, and only if one of them saw the
// poll; until then those that did not see it still go by the times before.
struct sharedStep {
  explicit sharedStep(const windowTimes& before, int64_t at) : step(before.next(at)), after(before) {
    after.apply(step, at);
  }
  windowTimes::step step;
  windowTimes after;
  bool seen = false;  // some window on the shared times saw the poll
  int onShared = 0;   // windows on them, the poll seen or not
  int onOwn = 0;      // windows on times of their own
};

// Ends a poll's walk over the windows of `kept`, in their final order. The
// windows on the shared times that missed a poll the others saw keep the
// times they had, as their own; the shared times take the step; windows of
// their own whose times are the shared ones again go back to them. When no
// window is left on the shared times, they become those of the first window
// that has its own, so that the others can follow.
void settle(topicProgress& kept, const sharedStep& s, const std::vector<int32_t>& unseen) {
  int onShared = s.onShared;
  if (s.seen) {
    auto id = unseen.begin();
    for (auto& [part, w] : kept.parts) {
      if (id == unseen.end()) break;
      if (part != *id) continue;
      w.detach(kept.times);
      ++id;
    }
    onShared -= static_cast<int>(unseen.size());
    kept.times = s.after;
  }
  if (s.onOwn == 0) return;
  if (onShared == 0) {
    for (const auto& [part, w] : kept.parts) {
      if (w.hasOwnTimes()) {
        kept.times = w.ownTimes();
        break;
      }
    }
  }
  for (auto& [part, w] : kept.parts) {
    if (w.hasOwnTimes() && w.ownTimes().sameAs(kept.times)) w.rejoin(kept.times);
  }
}

// Observes one group whose offsets were fetched, and rates it: walks its
// committed topics and their partitions in order alongside what is kept of
// them, rewriting both in place (kafka/flat_map.h): a poll whose groups
// read the same partitions as before looks nothing up and allocates
// nothing, and one in which many come and go costs no more than a pass.
// `unseen` is scratch, kept for its capacity.
progressRating observeGroup(groupProgress& g, const groupInfo& group, seeker<const topicMap>& topics,
                            const topicMap& all, const endColumn& ends, base::Time at, const topicProgress* following,
                            std::vector<int32_t>& unseen) {
  const int64_t t = at.UnixNanos();
  progressRating total;
  sortedRewrite<std::string, topicProgress> keptTopics(g.partitions.entries());
  for (const auto& [topic, offsets] : group.committed) {
    topicProgress* kept = keptTopics.keep(topic);
    // The windows of the topic after this one (or of the next group's first
    // topic), asked for one by one as this one's are walked.
    const topicProgress* after = keptTopics.next();
    if (after == nullptr) after = following;
    size_t asked = 0;
    auto askNext = [&] {
      if (after != nullptr && asked < after->parts.size()) prefetchWindow(after->parts[asked++]);
    };
    auto info = topics.find(topic);
    const bool inPoll = info != all.end();
    const endColumn::span parts = inPoll ? ends.of(static_cast<size_t>(info - all.begin())) : endColumn::span();
    if (kept == nullptr && !inPoll) continue;
    std::optional<sortedRewrite<int32_t, windowOffsets>> windows;
    std::optional<sharedStep> shared;
    if (kept != nullptr) {
      windows.emplace(kept->parts);
      shared.emplace(kept->times, t);
    }
    unseen.clear();
    size_t part = 0;
    progressRating onTopic;
    for (const auto& [id, committed] : offsets) {
      askNext();
      const bool seen = stepTo(parts, part, id) && parts.ends[part] >= 0;
      windowOffsets* window = windows ? windows->keep(id) : nullptr;
      if (window == nullptr) {
        if (!seen) continue;
        if (!windows) {
          kept = &keptTopics.add(topic);
          windows.emplace(kept->parts);
          shared.emplace(kept->times, t);
        }
        window = &windows->add(id);
        // A partition new to a topic whose windows have seen polls has seen
        // none of them.
        if (kept->times.count() > 0) window->detach(windowTimes());
      }
      if (window->hasOwnTimes()) {
        windowTimes& own = window->ownTimes();
        if (seen) {
          windowTimes::step step = own.next(t);
          window->observe(own, step, t, committed, parts.ends[part]);
          own.apply(step, t);
        }
        ++shared->onOwn;
        rate(onTopic, window->evaluate(own, group.members));
        continue;
      }
      ++shared->onShared;
      if (seen) {
        window->observe(kept->times, shared->step, t, committed, parts.ends[part]);
        shared->seen = true;
        rate(onTopic, window->evaluate(shared->after, group.members));
      } else {
        unseen.push_back(id);
        rate(onTopic, window->evaluate(kept->times, group.members));
      }
    }
    if (windows) {
      windows->finish();
      settle(*kept, *shared, unseen);
      // A group that stopped committing on most of a topic's partitions
      // gives back the room their windows took.
      if (kept->parts.capacity() > 2 * kept->parts.size()) kept->parts.shrink_to_fit();
      while (after != nullptr && asked < after->parts.size()) askNext();
      kept->latest = onTopic;
      rate(total, onTopic);
    }
  }
  keptTopics.finish();
  return total;
}

// Rates a group as it is kept, without observing it.
progressRating rateKept(groupProgress& g, int members) {
  progressRating total;
  for (auto& [topic, kept] : g.partitions) {
    progressRating onTopic;
    for (const auto& [id, part] : kept.parts) rate(onTopic, kept.evaluate(part, members));
    kept.latest = onTopic;
    rate(total, onTopic);
  }
  return total;
}

// The topics of `g` that an evaluation covers: all, or the one named.
template <typename Partitions>
std::pair<typename Partitions::const_iterator, typename Partitions::const_iterator> covered(
    const Partitions& partitions, std::string_view topic) {
  if (topic.empty()) return {partitions.begin(), partitions.end()};
  auto from = partitions.find(topic);
  return {from, from == partitions.end() ? from : std::next(from)};
}

}  // namespace

void observeProgress(progressMap& all, const poll& p, base::Time at) {
  endColumn ends;
  fillEnds(ends, p.topics);
  observeProgress(all, p, ends, at);
}

void observeProgress(progressMap& all, const poll& p, const endColumn& ends, base::Time at) {
  // Both maps are in group order: one walk keeps, adds and forgets.
  sortedRewrite<std::string, groupProgress> groups(all.entries());
  seeker<const topicMap> topics(p.topics);
  std::vector<int32_t> unseen;
  for (const auto& [id, group] : p.groups) {
    groupProgress* kept = groups.keep(id);
    const topicProgress* following = prefetchAhead(groups);
    if (kept == nullptr) {
      if (group.fetchFailed) continue;
      kept = &groups.add(id);
    }
    progressRating r = group.fetchFailed ? rateKept(*kept, group.members)
                                         : observeGroup(*kept, group, topics, p.topics, ends, at, following, unseen);
    kept->latest = r.value;
    kept->latestNotOk = r.notOk;
  }
  groups.finish();
}

progressVerdict evaluateGroup(const groupProgress& g, int members, std::string_view topic) {
  progressVerdict v;
  auto [from, to] = covered(g.partitions, topic);
  for (auto it = from; it != to; ++it) {
    const auto& [name, kept] = *it;
    for (const auto& [id, part] : kept.parts) {
      progress p = kept.evaluate(part, members);
      if (p == progress::unknown) continue;
      if (p != progress::ok) ++v.notOk;
      if (p > v.value) {
        v.value = p;
        v.worst.clear();
        v.worstSince = {};
      }
      if (p == v.value && p != progress::ok) {
        v.worst.emplace_back(name, id);
        base::Time since = kept.committedSince(part);
        if (v.worstSince.IsZero() || since < v.worstSince) v.worstSince = since;
      }
    }
  }
  return v;
}

}  // namespace kafka

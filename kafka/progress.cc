#include "kafka/progress.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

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

partitionProgress& partitionProgress::operator=(const partitionProgress& other) {
  if (this == &other) return *this;
  ring_ = other.ring_;
  base_ = other.base_;
  wide_ = other.wide_ != nullptr ? std::make_unique<wideRing>(*other.wide_) : nullptr;
  rewoundAt_ = other.rewoundAt_;
  committedAt_ = other.committedAt_;
  first_ = other.first_;
  count_ = other.count_;
  return *this;
}

partitionProgress::observation partitionProgress::stored(int slot) const {
  if (wide_ != nullptr) return wide_->ring[slot];
  const narrow& n = ring_[slot];
  return {n.at, base_ + n.committed, base_ + n.end};
}

partitionProgress::narrow partitionProgress::encode(const observation& o) const {
  return {o.at, static_cast<int32_t>(o.committed - base_), static_cast<int32_t>(o.end - base_)};
}

bool partitionProgress::fits(const observation& o, int64_t base) {
  // Offsets are never negative here, so neither difference overflows.
  auto narrowable = [](int64_t d) {
    return d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max();
  };
  return narrowable(o.committed - base) && narrowable(o.end - base);
}

void partitionProgress::rebase(int slot, const observation& o) {
  // The observations the window keeps besides the one `slot` is about to
  // take.
  auto eachKept = [&](auto&& fn) {
    for (int i = 0; i < count_; ++i) {
      if (int s = (first_ + i) % kWindow; s != slot) fn(s);
    }
  };
  std::array<observation, kWindow> kept{};
  bool fit = fits(o, o.committed);
  eachKept([&](int s) {
    kept[s] = stored(s);
    fit = fit && fits(kept[s], o.committed);
  });
  if (!fit) wide_ = std::make_unique<wideRing>();
  base_ = o.committed;
  eachKept([&](int s) { put(s, kept[s]); });
}

void partitionProgress::put(int slot, const observation& o) {
  if (wide_ == nullptr && !fits(o, base_)) rebase(slot, o);
  if (wide_ != nullptr) {
    wide_->ring[slot] = o;
  } else {
    ring_[slot] = encode(o);
  }
}

void partitionProgress::observe(base::Time at, int64_t committed, int64_t end) {
  if (committed < 0 || end < 0) return;
  observation o{at.UnixNanos(), committed, end};
  if (count_ == 0) committedAt_ = o.at;
  if (count_ > 0) {
    const observation newest = nth(count_ - 1);
    if (committed != newest.committed) committedAt_ = o.at;
    if (committed < newest.committed) rewoundAt_ = o.at;
    // A newest observation closer than kSpacing to the one before it only
    // stands for the latest poll until a later one replaces it, so that the
    // window keeps covering about kWindow spacings however fast the polls.
    if (count_ > 1 && newest.at - nth(count_ - 2).at < kSpacing.count()) {
      put((first_ + count_ - 1) % kWindow, o);
      return;
    }
  }
  if (count_ == kWindow) {
    put(first_, o);
    first_ = static_cast<int8_t>((first_ + 1) % kWindow);
  } else {
    put((first_ + count_) % kWindow, o);
    ++count_;
  }
}

progress partitionProgress::evaluate(int members) const {
  if (count_ < kWindow) return progress::unknown;
  const observation oldest = nth(0);
  const observation newest = nth(count_ - 1);
  if (rewoundAt_ != 0 && rewoundAt_ >= oldest.at) return progress::rewound;
  auto lag = [](const observation& o) { return o.end > o.committed ? o.end - o.committed : 0; };
  if (lag(newest) == 0) return progress::ok;
  if (newest.committed == oldest.committed) {
    if (members < 0) return progress::unknown;
    return members == 0 ? progress::stopped : progress::stalled;
  }
  bool growing = lag(newest) > lag(oldest);
  int64_t before = 0;
  for (int i = 0; growing && i < count_; ++i) {
    int64_t now = lag(nth(i));
    if (now == 0 || (i > 0 && now < before)) growing = false;
    before = now;
  }
  return growing ? progress::lagging : progress::ok;
}

base::Time partitionProgress::committedSince() const {
  return count_ == 0 ? base::Time() : base::Time::FromUnixNanos(committedAt_);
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

// Asks the processor for the windows of a topic before the walk reaches
// them. On a large cluster they are no longer in the cache when the next
// poll comes, and each topic's block lies apart from the one before: without
// this the walk would wait for every block in turn.
void prefetchWindows(const topicProgress& kept) {
  const auto* from = reinterpret_cast<const char*>(kept.parts.data());
  const auto* to = reinterpret_cast<const char*>(kept.parts.data() + kept.parts.size());
  constexpr ptrdiff_t kLine = 64;  // the cache line of the processors we run on
  for (const char* line = from; line < to; line += kLine) __builtin_prefetch(line, 1);
}

// Observes one group whose offsets were fetched, and rates it: walks its
// committed topics and their partitions in order alongside what is kept of
// them, rewriting both in place (kafka/flat_map.h): a poll whose groups
// read the same partitions as before looks nothing up and allocates
// nothing, and one in which many come and go costs no more than a pass.
progressRating observeGroup(groupProgress& g, const groupInfo& group, seeker<const topicMap>& topics,
                            const topicMap& all, base::Time at) {
  progressRating total;
  sortedRewrite<std::string, topicProgress> keptTopics(g.partitions.entries());
  for (const auto& [topic, offsets] : group.committed) {
    topicProgress* kept = keptTopics.keep(topic);
    // The windows of the topic after this one, read while this one's are.
    if (const topicProgress* after = keptTopics.next()) prefetchWindows(*after);
    auto info = topics.find(topic);
    const partitionMap* parts = info == all.end() ? nullptr : &info->second.parts;
    if (kept == nullptr && parts == nullptr) continue;
    std::optional<sortedRewrite<int32_t, partitionProgress>> windows;
    if (kept != nullptr) windows.emplace(kept->parts);
    auto part = parts != nullptr ? parts->begin() : partitionMap::const_iterator();
    progressRating onTopic;
    for (const auto& [id, committed] : offsets) {
      bool seen = false;
      if (parts != nullptr) {
        while (part != parts->end() && part->first < id) ++part;
        seen = part != parts->end() && part->first == id && part->second.end >= 0;
      }
      partitionProgress* window = windows ? windows->keep(id) : nullptr;
      if (window == nullptr) {
        if (!seen) continue;
        if (!windows) {
          kept = &keptTopics.add(topic);
          windows.emplace(kept->parts);
        }
        window = &windows->add(id);
      }
      if (seen) window->observe(at, committed, part->second.end);
      rate(onTopic, window->evaluate(group.members));
    }
    if (windows) {
      windows->finish();
      // A group that stopped committing on most of a topic's partitions
      // gives back the room their windows took.
      if (kept->parts.capacity() > 2 * kept->parts.size()) kept->parts.shrink_to_fit();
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
    for (const auto& [id, part] : kept.parts) rate(onTopic, part.evaluate(members));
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
  // Both maps are in group order: one walk keeps, adds and forgets.
  sortedRewrite<std::string, groupProgress> groups(all.entries());
  seeker<const topicMap> topics(p.topics);
  for (const auto& [id, group] : p.groups) {
    groupProgress* kept = groups.keep(id);
    if (kept == nullptr) {
      if (group.fetchFailed) continue;
      kept = &groups.add(id);
    }
    progressRating r =
        group.fetchFailed ? rateKept(*kept, group.members) : observeGroup(*kept, group, topics, p.topics, at);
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
      progress p = part.evaluate(members);
      if (p == progress::unknown) continue;
      if (p != progress::ok) ++v.notOk;
      if (p > v.value) {
        v.value = p;
        v.worst.clear();
        v.worstSince = {};
      }
      if (p == v.value && p != progress::ok) {
        v.worst.emplace_back(name, id);
        base::Time since = part.committedSince();
        if (v.worstSince.IsZero() || since < v.worstSince) v.worstSince = since;
      }
    }
  }
  return v;
}

}  // namespace kafka

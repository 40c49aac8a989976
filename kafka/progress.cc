#include "kafka/progress.h"

#include "kafka/poll.h"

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

void partitionProgress::observe(base::Time at, int64_t committed, int64_t end) {
  if (committed < 0 || end < 0) return;
  observation o{at.UnixNanos(), committed, end};
  if (count_ == 0 || committed != nth(count_ - 1).committed) committedAt_ = o.at;
  if (count_ > 0) {
    const observation& newest = nth(count_ - 1);
    if (committed < newest.committed) rewoundAt_ = o.at;
    // A newest observation closer than kSpacing to the one before it only
    // stands for the latest poll until a later one replaces it, so that the
    // window keeps covering about kWindow spacings however fast the polls.
    if (count_ > 1 && newest.at - nth(count_ - 2).at < kSpacing.count()) {
      ring_[(first_ + count_ - 1) % kWindow] = o;
      return;
    }
  }
  if (count_ == kWindow) {
    ring_[first_] = o;
    first_ = (first_ + 1) % kWindow;
  } else {
    ring_[(first_ + count_) % kWindow] = o;
    ++count_;
  }
}

progress partitionProgress::evaluate(int members) const {
  if (count_ < kWindow) return progress::unknown;
  const observation& oldest = nth(0);
  const observation& newest = nth(count_ - 1);
  if (rewoundAt_ != 0 && rewoundAt_ >= oldest.at) return progress::rewound;
  auto lag = [](const observation& o) { return o.end > o.committed ? o.end - o.committed : 0; };
  if (lag(newest) == 0) return progress::ok;
  if (newest.committed == oldest.committed) {
    if (members < 0) return progress::unknown;
    return members == 0 ? progress::stopped : progress::stalled;
  }
  bool growing = lag(newest) > lag(oldest);
  for (int i = 0; growing && i < count_; ++i) {
    if (lag(nth(i)) == 0 || (i > 0 && lag(nth(i)) < lag(nth(i - 1)))) growing = false;
  }
  return growing ? progress::lagging : progress::ok;
}

base::Time partitionProgress::committedSince() const {
  return count_ == 0 ? base::Time() : base::Time::FromUnixNanos(committedAt_);
}

void observeProgress(std::map<std::string, groupProgress>& all, const poll& p, base::Time at) {
  for (auto it = all.begin(); it != all.end();) {
    it = p.groups.count(it->first) == 0 ? all.erase(it) : std::next(it);
  }
  for (const auto& [id, group] : p.groups) {
    if (group.fetchFailed) continue;
    groupProgress& g = all[id];
    // Topics and partitions no longer committed on are forgotten.
    for (auto t = g.partitions.begin(); t != g.partitions.end();) {
      auto committed = group.committed.find(t->first);
      if (committed == group.committed.end()) {
        t = g.partitions.erase(t);
        continue;
      }
      for (auto q = t->second.begin(); q != t->second.end();) {
        q = committed->second.count(q->first) == 0 ? t->second.erase(q) : std::next(q);
      }
      ++t;
    }
    for (const auto& [topic, offsets] : group.committed) {
      auto info = p.topics.find(topic);
      if (info == p.topics.end()) continue;
      for (const auto& [id, committed] : offsets) {
        auto part = info->second.parts.find(id);
        if (part == info->second.parts.end() || part->second.end < 0) continue;
        g.partitions[topic][id].observe(at, committed, part->second.end);
      }
    }
  }
}

progressVerdict evaluateGroup(const groupProgress& g, int members, std::string_view topic) {
  progressVerdict v;
  auto from = g.partitions.begin(), to = g.partitions.end();
  if (!topic.empty()) {
    from = g.partitions.find(std::string(topic));
    to = from == g.partitions.end() ? from : std::next(from);
  }
  for (auto it = from; it != to; ++it) {
    const auto& [name, parts] = *it;
    for (const auto& [id, part] : parts) {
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

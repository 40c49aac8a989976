#include "kafka/progress.h"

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

progress partitionProgress::evaluate(bool hasMembers) const {
  if (count_ < kWindow) return progress::unknown;
  const observation& oldest = nth(0);
  const observation& newest = nth(count_ - 1);
  if (rewoundAt_ != 0 && rewoundAt_ >= oldest.at) return progress::rewound;
  auto lag = [](const observation& o) { return o.end > o.committed ? o.end - o.committed : 0; };
  if (lag(newest) == 0) return progress::ok;
  if (!hasMembers) return progress::stopped;
  if (newest.committed == oldest.committed) return progress::stalled;
  bool growing = lag(newest) > lag(oldest);
  for (int i = 0; growing && i < count_; ++i) {
    if (lag(nth(i)) == 0 || (i > 0 && lag(nth(i)) < lag(nth(i - 1)))) growing = false;
  }
  return growing ? progress::lagging : progress::ok;
}

base::Time partitionProgress::committedSince() const {
  return count_ == 0 ? base::Time() : base::Time::FromUnixNanos(committedAt_);
}

}  // namespace kafka

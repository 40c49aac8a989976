#include "sdk/data/ring.h"

#include <algorithm>

namespace data {

Ring::Ring(int capacity) : points_(static_cast<size_t>(std::max(capacity, 1))) {}

void Ring::Add(Point p) {
  if (total_ > 0 && stored(total_ - 1).T >= p.T) return;
  points_[static_cast<size_t>(total_ % Cap())] = p;
  ++total_;
}

int Ring::Len() const { return static_cast<int>(std::min<int64_t>(total_, Cap())); }

int64_t Ring::firstAtOrAfter(int64_t t) const {
  // The held points are in strictly increasing time, so the points inside a
  // window form one run that two binary searches find.
  int64_t lo = total_ - Len();
  int64_t hi = total_;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (stored(mid).T < t) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::vector<Point> Ring::In(const TimeWindow& w) const {
  int64_t begin = firstAtOrAfter(w.From.UnixNanos());
  int64_t end = firstAtOrAfter(w.To.UnixNanos());
  std::vector<Point> out;
  if (end <= begin) return out;
  // The run occupies at most two stretches of slots: up to the end of the
  // slots, then from the first slot on.
  size_t count = static_cast<size_t>(end - begin);
  size_t first = static_cast<size_t>(begin % Cap());
  size_t head = std::min(count, points_.size() - first);
  out.reserve(count);
  out.insert(out.end(), points_.begin() + first, points_.begin() + first + head);
  out.insert(out.end(), points_.begin(), points_.begin() + (count - head));
  return out;
}

std::unique_ptr<Ring> NewRing(int n) { return std::make_unique<Ring>(n); }

}  // namespace data

// A bounded history of points: keeps the newest points and silently drops the
// oldest.
//
//   std::unique_ptr<data::Ring> ring = data::NewRing(360);
//   ring->Add({now.UnixNanos(), 42});
//   std::vector<data::Point> points = ring->In(window);
//
// The slots are allocated once, at construction, and reused, so recording a
// sample never allocates. A ring has no lock of its own: its holder reads and
// writes it under the holder's lock, and In returns a fresh sequence that stays
// usable after that lock is released.
#ifndef TELDRIX_SDK_DATA_RING_H_
#define TELDRIX_SDK_DATA_RING_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/data/point.h"
#include "sdk/data/window.h"

namespace data {

class Ring {
 public:
  // An empty ring with room for `capacity` points. A capacity below 1 is
  // taken as 1, so that a bad size can never divide by zero.
  explicit Ring(int capacity);

  // Stores `p` unless the ring already holds a point at the same or a later
  // instant: duplicate and out-of-order samples are dropped without notice,
  // which keeps the held points in strictly increasing time. Once the ring is
  // full, the oldest point is overwritten.
  void Add(Point p);

  // How many points the ring holds: min(Total(), Cap()).
  int Len() const;

  // The number of slots; it never changes.
  int Cap() const { return static_cast<int>(points_.size()); }

  // How many points have ever been stored, not capped by the capacity.
  int64_t Total() const { return total_; }

  // The held points that lie inside `w`, oldest first. Allocates exactly the
  // room for the points it returns, and nothing when none match.
  std::vector<Point> In(const TimeWindow& w) const;

 private:
  // The point stored as the k-th lives in slot k modulo the capacity.
  const Point& stored(int64_t k) const { return points_[static_cast<size_t>(k % Cap())]; }

  // The index (in storage order) of the first held point at or after `t`.
  int64_t firstAtOrAfter(int64_t t) const;

  std::vector<Point> points_;
  int64_t total_ = 0;
};

// A new empty ring of capacity `n`, for holders that keep rings by pointer.
std::unique_ptr<Ring> NewRing(int n);

}  // namespace data

#endif  // TELDRIX_SDK_DATA_RING_H_

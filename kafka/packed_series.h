// The compact form of the module's series: the instants of the folds kept
// once for all series, and each series' points packed into a bit stream that
// grows as they come.
//
// Every fold stamps all of its points with one instant, so a series does not
// store instants: `foldTimes` numbers the folds and keeps their instants, and
// a point records only how many folds came since the series' previous point.
// A point of the next fold whose value repeats takes one bit. Other values
// are packed after Facebook's Gorilla (VLDB 2015): the XOR with the previous
// value, only the bits between its leading and trailing zeros. Three more
// forms take what the module's metrics are made of: an integer (counts,
// lags) as its difference from the previous one, a rate (a count over the
// seconds since the previous fold, whose bits are all significant) as the
// difference of its count from the previous count, and seconds computed from
// nanoseconds (time lags) as the difference of their nanoseconds. Each value
// takes the shortest form that gives it back bit for bit, NaN payloads and -0
// included, and a value in the form of the one before names no form.
//
//   foldTimes times;
//   packedSeries s(&times, 360, 30);
//   uint64_t f = times.add(now.UnixNanos());
//   s.add(f, now.UnixNanos(), 42);
//   std::vector<data::Point> points = s.In(window);
//
// A series answers like a `data::Ring` of the same capacity: it keeps its
// newest `capacity` points, drops a point that is not later than its
// newest, and In returns the held points inside a window, oldest first.
// Neither type has a lock: the holder reads and writes both under its own.
#ifndef TELDRIX_KAFKA_PACKED_SERIES_H_
#define TELDRIX_KAFKA_PACKED_SERIES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/data/point.h"
#include "sdk/data/window.h"

namespace kafka {

// The instants of consecutive folds, numbered from 0 on, of which the newest
// are kept: those from first() to next() - 1. Instants need not increase
// from one fold to the next (the clock may step back); each series only
// ever refers to folds whose instants increase.
class foldTimes {
 public:
  // Appends the instant of a new fold and returns the fold's number.
  uint64_t add(int64_t t) {
    times_.push_back(t);
    return next() - 1;
  }

  uint64_t first() const { return first_; }
  uint64_t next() const { return first_ + times_.size(); }
  bool holds(uint64_t fold) const { return fold >= first_ && fold < next(); }

  // The instant of fold `fold`, which must be held.
  int64_t at(uint64_t fold) const { return times_[static_cast<size_t>(fold - first_)]; }

  // Forgets the instants of the folds before `fold`.
  void dropBefore(uint64_t fold);

  // Heap bytes taken.
  size_t bytes() const { return times_.capacity() * sizeof(int64_t); }

 private:
  uint64_t first_ = 0;
  std::vector<int64_t> times_;  // of the folds first_, first_ + 1, ...
};

// One series in the packed form. Its instants are those of the folds in a
// `foldTimes` that must outlive it and keep every fold from oldestFold() on,
// unless the series is detached: it then keeps its own instants (8 bytes a
// point), which lets the fold times drop what a sparse series still holds.
//
// The stream is cut into chunks of `chunk` points, each packed on its own,
// and holds fewer than `capacity + chunk` points, of which the newest
// `capacity` count: once it holds that many, its oldest chunk goes. A holder
// gives its series different chunk lengths so that they do not all drop a
// chunk in the same fold.
//
// It behaves as a pointer to itself (operator->), so code written for
// series held by pointer reads it unchanged.
class packedSeries {
 public:
  // An empty series. A capacity or chunk below 1 is taken as 1.
  packedSeries(const foldTimes* times, int capacity, int chunk);

  packedSeries(packedSeries&&) noexcept = default;
  packedSeries& operator=(packedSeries&&) noexcept = default;

  // Adds the point of fold `fold` at instant `t` (the instant the fold
  // times hold for it), unless the series holds a point at `t` or later.
  // Folds must be added in increasing order.
  void add(uint64_t fold, int64_t t, double v);

  // How many points count: those added, at most Cap().
  int Len() const;
  int Cap() const { return capacity_; }

  // The held points inside `w`, oldest first, unpacked.
  std::vector<data::Point> In(const data::TimeWindow& w) const;

  const packedSeries* operator->() const { return this; }

  // The fold of the oldest point in the stream; meaningless when empty.
  uint64_t oldestFold() const { return firstFold_; }
  bool empty() const { return held_ == 0; }
  bool detached() const { return own_ != nullptr; }

  // Copies the instants of its points out of the fold times, which must
  // still hold them, and reads them from its copy from now on.
  void detach();

  // Asks the processor for the word the next point is written into.
  void prefetch() const {
    if (!words_.empty()) __builtin_prefetch(words_.data() + words_.size() - 1);
  }

  // Heap bytes taken (the stream and any instants of its own).
  size_t heapBytes() const;

 private:
  struct cursor;

  void put(uint64_t bits, int n);
  // A zigzag-coded number of at most 63 bits, and how many bits it takes.
  void putNumber(uint64_t z);
  int numberBits(uint64_t z) const;
  // Adds a point `gap` folds after the newest, whose instant is
  // `previousT`, at instant `t`; the first of a chunk when `chunkStart`.
  void putPoint(uint64_t gap, double v, int64_t previousT, int64_t t, bool chunkStart);
  // Adds the value of such a point when it differs from the previous one.
  void putValue(double v, int64_t previousT, int64_t t, bool chunkStart);
  void dropChunk();
  // The instant of the newest point, of which there must be one.
  int64_t lastT() const;

  // Calls f(index, fold, instant, valueBits) for each point in the stream,
  // oldest first, until f returns false; sets *chunkBit, unless null, to
  // the bit where the chunk of the last point given starts.
  template <typename F>
  void each(F&& f, size_t* chunkBit = nullptr) const;

  const foldTimes* times_;
  std::vector<uint64_t> words_;                // the stream's full words, first bit highest
  std::unique_ptr<std::vector<int64_t>> own_;  // instants of the stream's points, when detached
  uint64_t pending_ = 0;                       // the last pendingBits_ bits, lowest bits
  uint64_t firstFold_ = 0;                     // fold of the stream's first point
  uint64_t lastFold_ = 0;                      // fold of its newest point
  uint64_t lastBits_ = 0;                      // bits of its newest value
  int64_t lastCount_ = 0;                      // the count of the newest value given as a rate
  int32_t held_ = 0;                           // points in the stream
  int32_t capacity_;
  int32_t chunk_;
  uint8_t pendingBits_ = 0;
  uint8_t skip_ = 0;              // bits of the first word before the stream's first chunk
  uint8_t form_ = 0;              // of the chunk's newest new value, set as a chunk starts
  uint8_t lead_ = 0, trail_ = 0;  // the XOR window of the newest value
  uint8_t lastLength_ = 0;        // of the chunk's newest number
  bool window_ = false;           // whether lead_ and trail_ are set
};

}  // namespace kafka

#endif  // TELDRIX_KAFKA_PACKED_SERIES_H_

#include "kafka/packed_series.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace kafka {

void foldTimes::dropBefore(uint64_t fold) {
  if (fold <= first_) return;
  size_t n = static_cast<size_t>(std::min<uint64_t>(fold - first_, times_.size()));
  times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(n));
  first_ += n;
}

// Reads a stream: its full words, then the pending bits as one more word.
struct packedSeries::cursor {
  const std::vector<uint64_t>& words;
  uint64_t tail;  // the pending bits, highest first
  size_t pos = 0;

  uint64_t word(size_t i) const { return i < words.size() ? words[i] : tail; }

  // The next n bits (1 to 64) as a number.
  uint64_t get(int n) {
    size_t i = pos >> 6;
    int offset = static_cast<int>(pos & 63);
    pos += static_cast<size_t>(n);
    uint64_t high = word(i) << offset;
    int left = 64 - offset;
    if (n <= left) return high >> (64 - n);
    return (high >> (64 - n)) | (word(i + 1) >> (64 - (n - left)));
  }

  // A number of at most 63 bits (see putNumber), after one of `*length`
  // bits, which it updates.
  uint64_t number(int* length) {
    if (get(1) != 0) {
      if (get(1) == 0) {
        *length += get(1) == 0 ? 1 : -1;
      } else if (get(1) == 0) {
        *length += get(1) == 0 ? 2 : -2;
      } else {
        *length = static_cast<int>(get(6));
      }
    }
    if (*length <= 1) return static_cast<uint64_t>(*length);
    return (uint64_t{1} << (*length - 1)) | get(*length - 1);
  }
};

namespace {

// Doubles whose magnitude stays below this hold every integer exactly.
constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
constexpr int64_t kExactCounts = int64_t{1} << 53;

uint64_t zigzag(int64_t n) { return (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63); }
int64_t unzigzag(uint64_t z) { return static_cast<int64_t>(z >> 1) ^ -static_cast<int64_t>(z & 1); }

// How many bits `z` needs, 0 for 0.
int bitLength(uint64_t z) { return 64 - std::countl_zero(z); }

// The seconds between two instants, computed as a rate's divisor is.
double secondsBetween(int64_t from, int64_t to) { return static_cast<double>(to - from) / 1e9; }

// The count behind a rate `v` over `seconds`, when dividing it by them gives
// `v` again bit for bit.
bool countOf(double v, double seconds, int64_t* n) {
  if (!std::isfinite(v) || !(seconds > 0)) return false;
  double c = v * seconds;
  if (!(std::fabs(c) < kExactIntegers)) return false;
  *n = std::llround(c);
  return std::bit_cast<uint64_t>(static_cast<double>(*n) / seconds) == std::bit_cast<uint64_t>(v);
}

// The integer `v` is, when it is one that a double holds exactly (not -0).
bool wholeOf(double v, int64_t* n) {
  if (!(std::fabs(v) < kExactIntegers) || v != std::trunc(v)) return false;
  *n = static_cast<int64_t>(v);
  return std::bit_cast<uint64_t>(static_cast<double>(*n)) == std::bit_cast<uint64_t>(v);
}

// The count of nanoseconds `v` seconds are, when dividing it by 1e9 gives
// `v` again bit for bit.
bool nanosOf(double v, int64_t* n) {
  if (!std::isfinite(v)) return false;
  double c = v * 1e9;
  if (!(std::fabs(c) < kExactIntegers)) return false;
  *n = std::llround(c);
  return std::bit_cast<uint64_t>(static_cast<double>(*n) / 1e9) == std::bit_cast<uint64_t>(v);
}

// What an integer, or a count of nanoseconds, is given as the difference
// from: the previous value's, when that was one, otherwise 0. Writer and
// reader both take it from here.
int64_t wholeBase(double previous) {
  int64_t n = 0;
  return wholeOf(previous, &n) ? n : 0;
}
int64_t nanosBase(double previous) {
  int64_t n = 0;
  return nanosOf(previous, &n) ? n : 0;
}

}  // namespace

packedSeries::packedSeries(const foldTimes* times, int capacity, int chunk)
    : times_(times), capacity_(std::max(capacity, 1)), chunk_(std::max(chunk, 1)) {}

// Once a chunk has gone, more than `capacity_` points remain.
int packedSeries::Len() const { return std::min(held_, capacity_); }

int64_t packedSeries::lastT() const { return own_ != nullptr ? own_->back() : times_->at(lastFold_); }

void packedSeries::put(uint64_t bits, int n) {
  int room = 64 - pendingBits_;
  if (n < room) {
    pending_ = (pending_ << n) | bits;
    pendingBits_ = static_cast<uint8_t>(pendingBits_ + n);
    return;
  }
  int rest = n - room;  // the bits that go on into the next word
  uint64_t full = (room == 64 ? 0 : pending_ << room) | (bits >> rest);
  // The stream grows by a sixteenth at a time: doubling would leave up to
  // half of it empty, and there is one stream per series. Growing is rare
  // all the same: a word holds several points.
  if (words_.size() == words_.capacity()) words_.reserve(words_.size() + words_.size() / 16 + 2);
  words_.push_back(full);
  pending_ = rest == 0 ? 0 : bits & ((uint64_t{1} << rest) - 1);
  pendingBits_ = static_cast<uint8_t>(rest);
}

// The stream is cut into chunks of chunk_ points that do not depend on the
// points before them, so that the oldest chunk can be dropped as the run of
// bits it takes. A chunk starts from the value 0 with no form used yet, and
// its first point is not given as a rate, whose previous instant may be
// gone.
//
// A point starts with its fold and whether its value repeats:
//   0            the next fold, the same value
//   10           the next fold, a new value
//   11 + gap     `gap` folds on, then 0 for the same value, 1 for a new one
// where the gap is 0 + 4 bits for 2 to 17 folds, 1 + 64 bits for any other
// count (the stream's first point is always the next fold; the gap of the
// point a dropped chunk leaves first is ignored). A new value is given in
// one of the forms below: 0 when it is in the form of the chunk's previous
// new value, otherwise 1 and the form's 3 bits. Each new value takes the
// form that gives it back bit for bit in the fewest bits:
//   0  the XOR with the previous value: the bits inside the previous window
//   1  the same, with a new window: 5 bits of leading zeros, 6 of
//      length - 1, then the bits
//   2  a rate: a count divided by the seconds since the previous point (as
//      the fold computes its rates), the count given as its difference from
//      the previous such count
//   3  an integer, given as its difference from the previous value when
//      that was one, otherwise from 0
//   4  a count of nanoseconds in seconds (as time lags are), given as its
//      difference from the previous value's count when that was one,
//      otherwise from 0
// Differences are zigzag-coded numbers: their length in bits (0 for 0),
// given against the length of the chunk's previous number
//   0            the same length
//   10 + 1 bit   one more (0) or one less (1)
//   110 + 1 bit  two more (0) or two less (1)
//   111 + 6 bits the length itself
// then the number's bits below its highest, which is 1.
namespace {

enum valueForm : uint8_t { kInWindow = 0, kNewWindow = 1, kRate = 2, kWhole = 3, kNanos = 4, kNoForm = 7 };

}  // namespace

int packedSeries::numberBits(uint64_t z) const {
  const int length = bitLength(z);
  const int change = length - lastLength_;
  const int lengthBits = change == 0 ? 1 : change == 1 || change == -1 ? 3 : change == 2 || change == -2 ? 4 : 9;
  return lengthBits + std::max(length - 1, 0);
}

void packedSeries::putNumber(uint64_t z) {
  const int length = bitLength(z);
  const int change = length - lastLength_;
  if (change == 0) {
    put(0, 1);
  } else if (change == 1 || change == -1) {
    put(change == 1 ? 0b100 : 0b101, 3);
  } else if (change == 2 || change == -2) {
    put(change == 2 ? 0b1100 : 0b1101, 4);
  } else {
    put(0b111, 3);
    put(static_cast<uint64_t>(length), 6);
  }
  if (length > 1) put(z & ((uint64_t{1} << (length - 1)) - 1), length - 1);
  lastLength_ = static_cast<uint8_t>(length);
}

void packedSeries::putPoint(uint64_t gap, double v, int64_t previousT, int64_t t, bool chunkStart) {
  const uint64_t valueBits = std::bit_cast<uint64_t>(v);
  const bool repeats = valueBits == lastBits_;
  if (gap == 1) {
    put(repeats ? 0b0 : 0b10, repeats ? 1 : 2);
  } else {
    put(0b11, 2);
    if (gap - 2 < 16) {
      put(gap - 2, 5);
    } else {
      put(1, 1);
      put(gap, 64);
    }
    put(repeats ? 0 : 1, 1);
  }
  if (!repeats) putValue(v, previousT, t, chunkStart);
}

void packedSeries::putValue(double v, int64_t previousT, int64_t t, bool chunkStart) {
  const uint64_t valueBits = std::bit_cast<uint64_t>(v);
  const uint64_t x = valueBits ^ lastBits_;
  const double previous = std::bit_cast<double>(lastBits_);
  lastBits_ = valueBits;
  auto prefix = [&](valueForm f) { return f == form_ ? 1 : 4; };
  const int lead = std::min(std::countl_zero(x), 31);
  const int trail = std::countr_zero(x);
  const int length = 64 - lead - trail;
  std::array<int, 5> cost;
  cost.fill(INT_MAX);
  if (window_ && lead >= lead_ && trail >= trail_) cost[kInWindow] = prefix(kInWindow) + 64 - lead_ - trail_;
  cost[kNewWindow] = prefix(kNewWindow) + 11 + length;
  int64_t count = 0, whole = 0, nanos = 0;
  uint64_t countDiff = 0, wholeDiff = 0, nanosDiff = 0;
  if (!chunkStart && countOf(v, secondsBetween(previousT, t), &count) && std::llabs(lastCount_) < kExactCounts) {
    countDiff = zigzag(count - lastCount_);
    cost[kRate] = prefix(kRate) + numberBits(countDiff);
  }
  if (wholeOf(v, &whole)) {
    wholeDiff = zigzag(whole - wholeBase(previous));
    cost[kWhole] = prefix(kWhole) + numberBits(wholeDiff);
  }
  // An integer's count of nanoseconds is a billion times larger: not worth
  // trying.
  if (cost[kWhole] == INT_MAX && nanosOf(v, &nanos)) {
    nanosDiff = zigzag(nanos - nanosBase(previous));
    cost[kNanos] = prefix(kNanos) + numberBits(nanosDiff);
  }
  const auto best = static_cast<valueForm>(std::min_element(cost.begin(), cost.end()) - cost.begin());
  if (best == form_) {
    put(0, 1);
  } else {
    put(0b1000 | best, 4);
  }
  form_ = best;
  switch (best) {
    case kInWindow: put(x >> trail_, 64 - lead_ - trail_); break;
    case kNewWindow:
      put(static_cast<uint64_t>(lead), 5);
      put(static_cast<uint64_t>(length - 1), 6);
      put(x >> trail, length);
      lead_ = static_cast<uint8_t>(lead);
      trail_ = static_cast<uint8_t>(trail);
      window_ = true;
      break;
    case kRate:
      putNumber(countDiff);
      lastCount_ = count;
      break;
    case kWhole: putNumber(wholeDiff); break;
    case kNanos: putNumber(nanosDiff); break;
    default: break;
  }
}

template <typename F>
void packedSeries::each(F&& f, size_t* chunkBit) const {
  cursor c{words_, pendingBits_ == 0 ? 0 : pending_ << (64 - pendingBits_)};
  c.pos = skip_;
  uint64_t fold = firstFold_;
  int64_t t = 0;
  uint64_t bits = 0;
  int lead = 0, trail = 0;
  int64_t count = 0;
  int length = 0;  // of the chunk's previous number
  int form = kNoForm;
  for (int32_t i = 0; i < held_; ++i) {
    const int64_t previousT = t;
    if (i % chunk_ == 0) {
      if (chunkBit != nullptr) *chunkBit = c.pos;
      bits = 0;
      count = 0;
      length = 0;
      lead = trail = 0;
      form = kNoForm;
    }
    uint64_t gap = 1;
    bool changed;
    if (c.get(1) == 0) {
      changed = false;
    } else if (c.get(1) == 0) {
      changed = true;
    } else {
      gap = c.get(1) == 0 ? 2 + c.get(4) : c.get(64);
      changed = c.get(1) != 0;
    }
    if (i > 0) fold += gap;
    t = own_ != nullptr ? (*own_)[static_cast<size_t>(i)] : times_->at(fold);
    if (changed) {
      if (c.get(1) != 0) form = static_cast<int>(c.get(3));
      const double previous = std::bit_cast<double>(bits);
      switch (form) {
        case kInWindow: bits ^= c.get(64 - lead - trail) << trail; break;
        case kNewWindow: {
          lead = static_cast<int>(c.get(5));
          const int n = static_cast<int>(c.get(6)) + 1;
          trail = 64 - lead - n;
          bits ^= c.get(n) << trail;
          break;
        }
        case kRate:
          count += unzigzag(c.number(&length));
          bits = std::bit_cast<uint64_t>(static_cast<double>(count) / secondsBetween(previousT, t));
          break;
        case kWhole:
          bits = std::bit_cast<uint64_t>(static_cast<double>(wholeBase(previous) + unzigzag(c.number(&length))));
          break;
        case kNanos:
          bits = std::bit_cast<uint64_t>(static_cast<double>(nanosBase(previous) + unzigzag(c.number(&length))) / 1e9);
          break;
        default: break;  // not written
      }
    }
    if (!f(i, fold, t, bits)) return;
  }
}

void packedSeries::add(uint64_t fold, int64_t t, double v) {
  const int64_t previousT = held_ > 0 ? lastT() : 0;
  if (held_ > 0 && previousT >= t) return;
  const bool chunkStart = held_ % chunk_ == 0;
  if (chunkStart) {
    lastBits_ = 0;
    lastCount_ = 0;
    lastLength_ = 0;
    window_ = false;
    form_ = kNoForm;
  }
  if (held_ == 0) firstFold_ = fold;
  putPoint(held_ == 0 ? 1 : fold - lastFold_, v, previousT, t, chunkStart);
  lastFold_ = fold;
  ++held_;
  if (own_ != nullptr) own_->push_back(t);
  if (held_ >= capacity_ + chunk_) dropChunk();
}

void packedSeries::dropChunk() {
  uint64_t next = 0;
  size_t bit = 0;
  each(
      [&](int32_t i, uint64_t fold, int64_t, uint64_t) {
        next = fold;
        return i < chunk_;
      },
      &bit);
  // Into a stream of its own size: the one it leaves reached the largest
  // size the series takes, which it would otherwise keep.
  std::vector<uint64_t> rest;
  rest.reserve(words_.size() - (bit >> 6) + words_.size() / 16 + 2);
  rest.assign(words_.begin() + static_cast<std::ptrdiff_t>(bit >> 6), words_.end());
  words_.swap(rest);
  skip_ = static_cast<uint8_t>(bit & 63);
  firstFold_ = next;
  held_ -= chunk_;
  if (own_ != nullptr) {
    own_->erase(own_->begin(), own_->begin() + chunk_);
    // Its points are all in the fold times again.
    if (times_->holds(firstFold_)) own_.reset();
  }
}

std::vector<data::Point> packedSeries::In(const data::TimeWindow& w) const {
  std::vector<data::Point> out;
  const int64_t from = w.From.UnixNanos(), to = w.To.UnixNanos();
  if (held_ == 0 || to <= from || lastT() < from) return out;
  const int32_t skip = held_ - Len();
  each([&](int32_t i, uint64_t, int64_t t, uint64_t bits) {
    if (i < skip) return true;
    if (t >= to) return false;
    if (t >= from) out.push_back({t, std::bit_cast<double>(bits)});
    return true;
  });
  return out;
}

void packedSeries::detach() {
  if (own_ != nullptr) return;
  auto own = std::make_unique<std::vector<int64_t>>();
  own->reserve(static_cast<size_t>(held_));
  each([&](int32_t, uint64_t, int64_t t, uint64_t) {
    own->push_back(t);
    return true;
  });
  own_ = std::move(own);
}

size_t packedSeries::heapBytes() const {
  size_t n = words_.capacity() * sizeof(uint64_t);
  if (own_ != nullptr) n += sizeof(*own_) + own_->capacity() * sizeof(int64_t);
  return n;
}

}  // namespace kafka

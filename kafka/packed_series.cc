#include "kafka/packed_series.h"

#include <algorithm>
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

}  // namespace

packedSeries::packedSeries(const foldTimes* times, int capacity, int chunk)
    : times_(times), capacity_(std::max(capacity, 1)), chunk_(std::max(chunk, 1)) {}

int packedSeries::Len() const { return static_cast<int>(std::min<int64_t>(total_, capacity_)); }

void packedSeries::put(uint64_t bits, int n) {
  int room = 64 - pendingBits_;
  if (n < room) {
    pending_ = (pending_ << n) | bits;
    pendingBits_ = static_cast<uint8_t>(pendingBits_ + n);
    return;
  }
  int rest = n - room;  // the bits that go on into the next word
  uint64_t full = (room == 64 ? 0 : pending_ << room) | (bits >> rest);
  // The stream grows by a quarter at a time: doubling would leave up to
  // half of it empty, and there is one stream per series.
  if (words_.size() == words_.capacity()) words_.reserve(words_.size() + words_.size() / 4 + 2);
  words_.push_back(full);
  pending_ = rest == 0 ? 0 : bits & ((uint64_t{1} << rest) - 1);
  pendingBits_ = static_cast<uint8_t>(rest);
}

// The stream is cut into chunks of chunk_ points that each start on a word
// and do not depend on the points before them, so that the oldest chunk can
// be dropped as a run of words. A chunk's first point is its fold gap and its
// value's 64 bits; every other point is coded from the one before.
//
// A point's gap: how many folds on from the previous point (ignored for the
// stream's first point, whose fold is firstFold_)
//   0            the next fold
//   10 + 4 bits  2 to 17 folds on
//   11 + 64 bits any other count
// then its value, in the shortest of the forms that fit it:
//   0      the same bits as the previous value
//   10     the XOR with the previous value: the bits inside the previous
//          window
//   110    the same, with a new window: 5 bits of leading zeros, 6 of
//          length - 1, then the bits
//   1110   a rate: a count divided by the seconds since the previous point
//          (as the fold computes its rates), the count given as its
//          difference from the previous such count
//   1111   an integer, given as its difference from the previous value,
//          an integer too
// Differences are zigzag-coded numbers: their length in bits (0 for 0),
// given against the length of the chunk's previous number
//   0            the same length
//   10 + 1 bit   one more (0) or one less (1)
//   11 + 6 bits  the length itself
// then the number's bits below its highest, which is 1.
int packedSeries::numberBits(uint64_t z) const {
  const int length = bitLength(z);
  const int change = length - lastLength_;
  return (change == 0 ? 1 : change == 1 || change == -1 ? 3 : 8) + std::max(length - 1, 0);
}

void packedSeries::putNumber(uint64_t z) {
  const int length = bitLength(z);
  const int change = length - lastLength_;
  if (change == 0) {
    put(0, 1);
  } else if (change == 1 || change == -1) {
    put(change == 1 ? 0b100 : 0b101, 3);
  } else {
    put(0b11, 2);
    put(static_cast<uint64_t>(length), 6);
  }
  if (length > 1) put(z & ((uint64_t{1} << (length - 1)) - 1), length - 1);
  lastLength_ = static_cast<uint8_t>(length);
}

void packedSeries::putGap(uint64_t gap) {
  if (gap == 1) {
    put(0, 1);
  } else if (gap - 2 < 16) {
    put(0b10, 2);
    put(gap - 2, 4);
  } else {
    put(0b11, 2);
    put(gap, 64);
  }
}

void packedSeries::putPoint(uint64_t gap, double v, int64_t previousT, int64_t t) {
  putGap(gap);
  const uint64_t valueBits = std::bit_cast<uint64_t>(v);
  const uint64_t x = valueBits ^ lastBits_;
  const double previous = std::bit_cast<double>(lastBits_);
  lastBits_ = valueBits;
  if (x == 0) {
    put(0, 1);
    return;
  }
  const int lead = std::min(std::countl_zero(x), 31);
  const int trail = std::countr_zero(x);
  const int length = 64 - lead - trail;
  const int inWindow = window_ && lead >= lead_ && trail >= trail_ ? 2 + 64 - lead_ - trail_ : INT_MAX;
  const int newWindow = 3 + 11 + length;
  int64_t count = 0, whole = 0, was = 0;
  uint64_t countDiff = 0, wholeDiff = 0;
  int asCount = INT_MAX, asWhole = INT_MAX;
  if (countOf(v, secondsBetween(previousT, t), &count) && std::llabs(lastCount_) < (int64_t{1} << 53)) {
    countDiff = zigzag(count - lastCount_);
    asCount = 4 + numberBits(countDiff);
  }
  if (wholeOf(v, &whole) && wholeOf(previous, &was)) {
    wholeDiff = zigzag(whole - was);
    asWhole = 4 + numberBits(wholeDiff);
  }
  const int best = std::min({inWindow, newWindow, asCount, asWhole});
  if (best == inWindow) {
    put(0b10, 2);
    put(x >> trail_, 64 - lead_ - trail_);
  } else if (best == asCount || best == asWhole) {
    const bool isCount = best == asCount;
    const uint64_t diff = isCount ? countDiff : wholeDiff;
    put(isCount ? 0b1110 : 0b1111, 4);
    putNumber(diff);
    if (isCount) lastCount_ = count;
  } else {
    put(0b110, 3);
    put(static_cast<uint64_t>(lead), 5);
    put(static_cast<uint64_t>(length - 1), 6);
    put(x >> trail, length);
    lead_ = static_cast<uint8_t>(lead);
    trail_ = static_cast<uint8_t>(trail);
    window_ = true;
  }
}

template <typename F>
void packedSeries::each(F&& f, size_t* chunkWord) const {
  cursor c{words_, pendingBits_ == 0 ? 0 : pending_ << (64 - pendingBits_)};
  auto gap = [&]() -> uint64_t {
    if (c.get(1) == 0) return 1;
    if (c.get(1) == 0) return 2 + c.get(4);
    return c.get(64);
  };
  uint64_t fold = firstFold_;
  int64_t t = 0;
  uint64_t bits = 0;
  int lead = 0, trail = 0;
  int64_t count = 0;
  int length = 0;  // of the chunk's previous number
  for (int32_t i = 0; i < held_; ++i) {
    const int64_t previousT = t;
    if (i % chunk_ == 0) {
      c.pos = (c.pos + 63) & ~size_t{63};
      if (chunkWord != nullptr) *chunkWord = c.pos >> 6;
      uint64_t g = gap();
      if (i > 0) fold += g;
      t = own_ != nullptr ? (*own_)[static_cast<size_t>(i)] : times_->at(fold);
      bits = c.get(64);
      count = 0;
      length = 0;
    } else {
      fold += gap();
      t = own_ != nullptr ? (*own_)[static_cast<size_t>(i)] : times_->at(fold);
      if (c.get(1) != 0) {
        if (c.get(1) == 0) {
          bits ^= c.get(64 - lead - trail) << trail;
        } else if (c.get(1) == 0) {
          lead = static_cast<int>(c.get(5));
          int length = static_cast<int>(c.get(6)) + 1;
          trail = 64 - lead - length;
          bits ^= c.get(length) << trail;
        } else if (c.get(1) == 0) {
          count += unzigzag(c.number(&length));
          bits = std::bit_cast<uint64_t>(static_cast<double>(count) / secondsBetween(previousT, t));
        } else {
          int64_t whole = static_cast<int64_t>(std::bit_cast<double>(bits)) + unzigzag(c.number(&length));
          bits = std::bit_cast<uint64_t>(static_cast<double>(whole));
        }
      }
    }
    if (!f(i, fold, t, bits)) return;
  }
}

void packedSeries::add(uint64_t fold, int64_t t, double v) {
  if (total_ > 0 && lastT_ >= t) return;
  if (held_ % chunk_ == 0) {
    if (pendingBits_ != 0) put(0, 64 - pendingBits_);
    if (held_ == 0) firstFold_ = fold;
    putGap(held_ == 0 ? 1 : fold - lastFold_);
    lastBits_ = std::bit_cast<uint64_t>(v);
    put(lastBits_, 64);
    lastCount_ = 0;
    lastLength_ = 0;
    window_ = false;
  } else {
    putPoint(fold - lastFold_, v, lastT_, t);
  }
  lastFold_ = fold;
  lastT_ = t;
  ++held_;
  ++total_;
  if (own_ != nullptr) own_->push_back(t);
  if (held_ >= capacity_ + chunk_) dropChunk();
}

void packedSeries::dropChunk() {
  uint64_t next = 0;
  size_t word = 0;
  each(
      [&](int32_t i, uint64_t fold, int64_t, uint64_t) {
        next = fold;
        return i < chunk_;
      },
      &word);
  words_.erase(words_.begin(), words_.begin() + static_cast<std::ptrdiff_t>(word));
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
  if (held_ == 0 || to <= from || lastT_ < from) return out;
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

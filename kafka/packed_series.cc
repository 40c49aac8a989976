#include "kafka/packed_series.h"

#include <algorithm>
#include <bit>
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
};

packedSeries::packedSeries(const foldTimes* times, int capacity, int slack)
    : times_(times), capacity_(std::max(capacity, 1)), slack_(std::max(slack, 1)) {}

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

// A point after the first: how many folds on from the previous point
//   0            the next fold
//   10 + 4 bits  2 to 17 folds on
//   11 + 64 bits any other count
// then its value, as the XOR with the previous value's bits
//   0                                       the same value
//   10 + the bits inside the previous window
//   11 + 5 bits leading zeros + 6 bits (length - 1) + the bits of that length
void packedSeries::putPoint(uint64_t gap, uint64_t valueBits) {
  if (gap == 1) {
    put(0, 1);
  } else if (gap - 2 < 16) {
    put(0b10, 2);
    put(gap - 2, 4);
  } else {
    put(0b11, 2);
    put(gap, 64);
  }
  uint64_t x = valueBits ^ lastBits_;
  lastBits_ = valueBits;
  if (x == 0) {
    put(0, 1);
    return;
  }
  int lead = std::min(std::countl_zero(x), 31);
  int trail = std::countr_zero(x);
  if (window_ && lead >= lead_ && trail >= trail_) {
    put(0b10, 2);
    put(x >> trail_, 64 - lead_ - trail_);
    return;
  }
  int length = 64 - lead - trail;
  put(0b11, 2);
  put(static_cast<uint64_t>(lead), 5);
  put(static_cast<uint64_t>(length - 1), 6);
  put(x >> trail, length);
  lead_ = static_cast<uint8_t>(lead);
  trail_ = static_cast<uint8_t>(trail);
  window_ = true;
}

template <typename F>
void packedSeries::each(F&& f) const {
  if (held_ == 0) return;
  cursor c{words_, pendingBits_ == 0 ? 0 : pending_ << (64 - pendingBits_)};
  uint64_t fold = firstFold_;
  uint64_t bits = c.get(64);
  if (!f(0, fold, bits)) return;
  int lead = 0, trail = 0;
  for (int32_t i = 1; i < held_; ++i) {
    if (c.get(1) == 0) {
      fold += 1;
    } else if (c.get(1) == 0) {
      fold += 2 + c.get(4);
    } else {
      fold += c.get(64);
    }
    if (c.get(1) != 0) {
      if (c.get(1) != 0) {
        lead = static_cast<int>(c.get(5));
        int length = static_cast<int>(c.get(6)) + 1;
        trail = 64 - lead - length;
      }
      bits ^= c.get(64 - lead - trail) << trail;
    }
    if (!f(i, fold, bits)) return;
  }
}

void packedSeries::add(uint64_t fold, int64_t t, double v) {
  if (total_ > 0 && lastT_ >= t) return;
  uint64_t bits = std::bit_cast<uint64_t>(v);
  if (held_ == 0) {
    firstFold_ = fold;
    put(bits, 64);
    lastBits_ = bits;
    window_ = false;
  } else {
    putPoint(fold - lastFold_, bits);
  }
  lastFold_ = fold;
  lastT_ = t;
  ++held_;
  ++total_;
  if (own_ != nullptr) own_->push_back(t);
  if (held_ > capacity_ + slack_) repack();
}

void packedSeries::repack() {
  struct point {
    uint64_t fold;
    uint64_t bits;
  };
  const int32_t drop = held_ - capacity_;
  std::vector<point> kept;
  kept.reserve(static_cast<size_t>(capacity_));
  each([&](int32_t i, uint64_t fold, uint64_t bits) {
    if (i >= drop) kept.push_back({fold, bits});
    return true;
  });
  words_.clear();
  pending_ = 0;
  pendingBits_ = 0;
  firstFold_ = kept.front().fold;
  put(kept.front().bits, 64);
  lastBits_ = kept.front().bits;
  window_ = false;
  for (size_t i = 1; i < kept.size(); ++i) putPoint(kept[i].fold - kept[i - 1].fold, kept[i].bits);
  held_ = static_cast<int32_t>(kept.size());
  if (own_ != nullptr) {
    own_->erase(own_->begin(), own_->begin() + drop);
    // Its points are all in the fold times again.
    if (times_->holds(firstFold_)) own_.reset();
  }
}

std::vector<data::Point> packedSeries::In(const data::TimeWindow& w) const {
  std::vector<data::Point> out;
  const int64_t from = w.From.UnixNanos(), to = w.To.UnixNanos();
  if (held_ == 0 || to <= from || lastT_ < from) return out;
  const int32_t skip = held_ - Len();
  each([&](int32_t i, uint64_t fold, uint64_t bits) {
    if (i < skip) return true;
    int64_t t = own_ != nullptr ? (*own_)[static_cast<size_t>(i)] : times_->at(fold);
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
  each([&](int32_t, uint64_t fold, uint64_t) {
    own->push_back(times_->at(fold));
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

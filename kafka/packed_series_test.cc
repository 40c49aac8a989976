#include "kafka/packed_series.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/data/ring.h"

namespace kafka {
namespace {

constexpr int64_t kS = 1'000'000'000;
constexpr double kInf = std::numeric_limits<double>::infinity();

base::Time at(int64_t ns) { return base::Time::FromUnixNanos(ns); }

// Points as text with the values' bits, so that NaNs and -0 compare.
std::string text(const std::vector<data::Point>& points) {
  std::string out;
  for (const data::Point& p : points) {
    out += std::to_string(p.T) + ":" + std::to_string(std::bit_cast<uint64_t>(p.V)) + " ";
  }
  return out;
}

// A packed series and a ring of the same capacity, fed the same points.
struct pair {
  foldTimes times;
  packedSeries packed;
  data::Ring ring;

  pair(int capacity, int chunk) : packed(&times, capacity, chunk), ring(capacity) {}

  // A fold at `t`; the series gets `v` unless `skip`.
  void fold(int64_t t, double v, bool skip = false) {
    uint64_t f = times.add(t);
    if (skip) return;
    packed.add(f, t, v);
    ring.Add({t, v});
  }

  // Compares the answers to windows around every instant of the fold times.
  void expectSame(const std::string& where) {
    ASSERT_EQ(packed.Len(), ring.Len()) << where;
    std::vector<data::TimeWindow> windows{{base::Time(), at(std::numeric_limits<int64_t>::max())},
                                          {base::Time(), base::Time()}};
    const uint64_t step = std::max<uint64_t>(1, (times.next() - times.first()) / 60);
    for (uint64_t f = times.first(); f < times.next(); f += step) {
      int64_t t = times.at(f);
      windows.push_back({at(t), at(t + 25 * kS)});
      windows.push_back({at(t + 1), at(std::numeric_limits<int64_t>::max())});
      windows.push_back({base::Time(), at(t)});
      windows.push_back({at(t), at(t)});
    }
    for (const data::TimeWindow& w : windows) {
      ASSERT_EQ(text(packed.In(w)), text(ring.In(w)))
          << where << " window " << w.From.UnixNanos() << " to " << w.To.UnixNanos();
    }
  }
};

TEST(PackedSeriesTest, KeepsEveryValueBitForBit) {
  const double nanWithPayload = std::bit_cast<double>(uint64_t{0x7ff8'0000'dead'beef});
  const std::vector<std::vector<double>> cases{
      {0, 0, 0, 0, 0},
      {1, 2, 3, 4, 1e6, 1e6 + 1, -1e6, 0.1, 0.2, 0.30000000000000004},
      {NAN, NAN, 1, kInf, -kInf, kInf, nanWithPayload, -NAN, 0.0, -0.0, 0.0},
      {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
       std::numeric_limits<double>::lowest(), std::numeric_limits<double>::min(), 1, 1},
      // A narrow window, then one wider on both sides, then narrow again.
      {1024, 1025, 1024, 3e300, 1024, 1025, 1025, 1024},
      // Rates over the 10 s between the points, and values that only look
      // like them.
      {1500 / 10.0, 1510 / 10.0, 0 / 10.0, 1e15 / 10.0, -7 / 10.0, 0.1 / 10.0, 3 / 10.0, -0.0, 1.0 / 3},
      // Time lags in seconds as the module computes them, from instants in
      // nanoseconds, and seconds that are no whole count of nanoseconds.
      {(1.7e18 - (1.7e18 - 2.5e9)) / 1e9, (1.7e18 + 1e10 - (1.7e18 - 2.5e9 + 0.3)) / 1e9, 1e-9, 0.5e-9, 4.2, -0.000001,
       1e7, 1e7 + 1e-9, 9.007199254740993e6, 0.25, 4.2},
      // Integers up to the largest a double holds exactly, and past it.
      {9007199254740991.0, -9007199254740991.0, 0, -0.0, 0, 9007199254740992.0, 3, -3, 1e300, 5},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    pair p(360, 10);
    for (size_t i = 0; i < cases[c].size(); ++i) p.fold(static_cast<int64_t>(i + 1) * 10 * kS, cases[c][i]);
    p.expectSame("case " + std::to_string(c));
  }
}

TEST(PackedSeriesTest, AnswersLikeARingThroughGapsStepsBackAndWraps) {
  // Random values of every kind, gaps of every length the stream knows, and
  // instants that repeat or step back, at capacities that wrap many times.
  std::mt19937_64 rng(23);
  for (int capacity : {1, 2, 7, 64, 360}) {
    for (int chunk : {1, 5, 40}) {
      pair p(capacity, chunk);
      int64_t t = 1'700'000'000 * kS;
      for (int i = 0; i < 1500; ++i) {
        uint64_t r = rng();
        const int64_t before = t;
        switch (r % 8) {
          case 0: t -= static_cast<int64_t>(r % 3) * kS; break;  // repeats or steps back
          default: t += 10 * kS + static_cast<int64_t>(r % 5'000'000); break;
        }
        double v;
        switch ((r >> 8) % 7) {
          // A rate over the time since the previous fold, as the fold
          // computes it.
          case 5: v = static_cast<double>((r >> 30) % 5000) / (static_cast<double>(t - before) / 1e9); break;
          case 0: v = std::bit_cast<double>(rng()); break;
          case 1: v = static_cast<double>(i / 50); break;
          case 2: v = static_cast<double>(r % 1000) / 9.97; break;
          case 3: v = (r >> 20) % 2 ? NAN : -kInf; break;
          default: v = static_cast<double>(1'000'000 + i * 37); break;
        }
        // Runs of folds without a point: 1 to 20 long, and once a long one.
        bool skip = (r >> 16) % 10 == 0 || (i >= 700 && i < 740);
        p.fold(t, v, skip);
        if (i % 97 == 0 || i == 1499) {
          p.expectSame("capacity " + std::to_string(capacity) + " chunk " + std::to_string(chunk) + " fold " +
                       std::to_string(i));
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST(PackedSeriesTest, DetachedKeepsItsInstantsWhenTheFoldTimesDropThem) {
  pair p(10, 3);
  int64_t t = 100 * kS;
  for (int i = 0; i < 12; ++i) p.fold(t += 10 * kS, i);
  p.packed.detach();
  ASSERT_TRUE(p.packed.detached());
  // Folds without a point of the series, and the fold times keep only the
  // newest: the series answers from its own instants.
  for (int i = 0; i < 30; ++i) p.fold(t += 10 * kS, 0, /*skip=*/true);
  p.times.dropBefore(p.times.next() - 5);
  p.expectSame("detached");
  p.fold(t += 10 * kS, 99);
  p.expectSame("detached, one more point");
  // Once its older chunks are gone and its points are all in the fold
  // times, it reads them
  // there again.
  for (int i = 0; i < 13; ++i) p.fold(t += 10 * kS, i % 3);
  EXPECT_FALSE(p.packed.detached());
  p.expectSame("attached again");
}

TEST(PackedSeriesTest, TakesMemoryAsPointsCome) {
  foldTimes times;
  packedSeries s(&times, 360, 20);
  EXPECT_EQ(s.heapBytes(), 0u);
  // Counts that grow by a varying step: a few bits a point.
  std::vector<size_t> taken;
  for (int i = 0; i < 360; ++i) {
    int64_t t = (i + 1) * 10 * kS;
    s.add(times.add(t), t, 1000.0 + i * (i % 7));
    if (i == 9 || i == 99 || i == 359) taken.push_back(s.heapBytes());
  }
  EXPECT_LT(taken[0], taken[1]);
  EXPECT_LT(taken[1], taken[2]);
  EXPECT_LT(taken[2], 360 * sizeof(data::Point) / 4);
}

}  // namespace
}  // namespace kafka

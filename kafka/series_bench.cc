// The series store's memory and speed against the rings it replaced, for an
// hour of points (360 polls, 10 s apart with some milliseconds of jitter):
//
//   BM_Hour/<mix>/<series>   the store filled with an hour of `series`
//                            series ("/3h": three hours, of which each
//                            series keeps the last one and a part of its
//                            oldest chunk); "bytes_per_point" is what the points
//                            take (the packed streams, the series' records,
//                            the folds' instants; without the series'
//                            references), "heap_bytes_per_point" the whole
//                            store's heap growth as malloc counts it, keys
//                            included; "ring_*" the same for one ring per
//                            series; the time is that of one query for every
//                            series' whole hour, "ring_query_us" the rings'
//                            (CPU time).
//   BM_Write/<mix>/<series>  one fold's points written into the store once
//                            it holds an hour: the time per fold and per
//                            point, "ring_ns_per_point" for rings walked in
//                            the same order (CPU time).
//
// The mixes follow the module's metrics on a cluster of topics and groups
// (two topics a group): "quiet" is a cluster without traffic (counts that
// stay, rates of 0, groups one or two records behind whose lag in seconds
// grows with the clock), "busy" one where every topic is written to and
// every group reads (rates from counts over the jittered interval, counters
// that grow, lags that move); "one" is a single series of each metric's
// kind in turn, reported per kind.
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "kafka/fold.h"
#include "kafka/metrics.h"
#include "kafka/series_store.h"
#include "kafka/state.h"
#include "sdk/data/ring.h"

namespace kafka {
namespace {

constexpr int64_t kS = 1'000'000'000;
constexpr int kPolls = kSeriesPoints;  // an hour at 10 s

enum class kind { rate, count, zero, lag, lagTime, consumed, leaders };

struct seriesShape {
  std::string entity;
  std::string metric;
  kind k;
  double speed;  // records a second of its topic or group; 0 without traffic
};

// `n` series in the proportions of the module's metrics on a cluster of T
// topics and T/2 groups: four series a topic, three a group.
std::vector<seriesShape> layout(int n, bool busy) {
  std::vector<seriesShape> out;
  std::mt19937_64 rng(7);
  for (int i = 0; out.size() < static_cast<size_t>(n); ++i) {
    double speed = busy ? 1 + static_cast<double>(rng() % 500) : 0;
    std::string topic = "prod/kafka%2Ftopic/topic-" + std::to_string(100000 + i);
    for (auto [metric, k] : {std::pair{kMessagesIn, kind::rate},
                             {kMessages, kind::count},
                             {kUnderReplicated, kind::zero},
                             {kOfflinePartitions, kind::zero}}) {
      out.push_back({topic, metric, k, speed});
    }
    if (i % 2 == 1) {
      std::string group = "prod/kafka%2Fgroup/group-" + std::to_string(100000 + i);
      for (auto [metric, k] : {std::pair{kLag, kind::lag}, {kLagTime, kind::lagTime}, {kConsumed, kind::consumed}}) {
        out.push_back({group, metric, k, speed});
      }
    }
  }
  out.resize(static_cast<size_t>(n));
  std::sort(out.begin(), out.end(), [](const seriesShape& a, const seriesShape& b) {
    return a.entity != b.entity ? a.entity < b.entity : a.metric < b.metric;
  });
  return out;
}

// The values of consecutive polls of one series, computed as the fold does.
class values {
 public:
  values(const seriesShape& shape, uint64_t seed) : shape_(shape), rng_(seed) {}

  double next(double seconds, int64_t t) {
    const double speed = shape_.speed;
    int64_t n = speed == 0
                    ? 0
                    : static_cast<int64_t>(speed * seconds * (0.9 + 0.2 * static_cast<double>(rng_() % 1000) / 1000));
    switch (shape_.k) {
      case kind::rate:
      case kind::consumed: return seconds > 0 ? static_cast<double>(n) / seconds : 0;
      case kind::count: return static_cast<double>(kept_ += n);
      case kind::zero: return 0;
      case kind::leaders: return 3334;
      case kind::lag: return speed == 0 ? 2 : static_cast<double>(rng_() % static_cast<uint64_t>(speed * 4));
      case kind::lagTime:
        // Quiet: the time since the end offsets stood at the commit, which
        // grows with the clock; busy: how far back a moving lag reaches, up
        // to 4 s. Both as the module computes them: from the instant, in
        // nanoseconds, at which the committed offset was written, which it
        // interpolates.
        if (speed == 0) return (static_cast<double>(t) - static_cast<double>(since_)) / 1e9;
        return (static_cast<double>(t) -
                (static_cast<double>(t - static_cast<int64_t>(rng_() % 4'000'000'000)) + 0.37)) /
               1e9;
    }
    return 0;
  }

 private:
  seriesShape shape_;
  std::mt19937_64 rng_;
  int64_t kept_ = 5000;
  int64_t since_ = 1'760'000'000 * kS - 3600 * kS;
};

// The polls' instants: 10 s apart, give or take 20 ms.
std::vector<int64_t> instants(int polls) {
  std::mt19937_64 rng(11);
  std::vector<int64_t> out;
  int64_t t = 1'760'000'000 * kS;
  for (int i = 0; i < polls; ++i) out.push_back(t += 10 * kS + static_cast<int64_t>(rng() % 40'000'000) - 20'000'000);
  return out;
}

size_t heapInUse() { return mallinfo2().uordblks; }

// This thread's CPU time, which other processes on the machine disturb less
// than the wall clock.
double cpuMicros() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The same points into the store and into rings.
struct filled {
  std::vector<seriesShape> shapes;
  std::vector<values> sources;
  std::vector<int64_t> times;
  std::unique_ptr<state> s = newState(model::ModuleID("prod"), std::make_shared<const options>());
  std::vector<std::pair<data::SeriesRef, std::unique_ptr<data::Ring>>> rings;
  size_t storeHeap = 0, ringHeap = 0;
  int folds = 0;

  filled(int n, bool busy, int polls) : shapes(layout(n, busy)), times(instants(polls + 1000)) {
    for (size_t i = 0; i < shapes.size(); ++i) sources.emplace_back(shapes[i], i + 1);
    std::vector<std::vector<double>> points(static_cast<size_t>(polls));
    for (int f = 0; f < polls; ++f) points[f] = valuesOf(f);
    size_t before = heapInUse();
    for (int f = 0; f < polls; ++f) writeStore(f, points[f]);
    storeHeap = heapInUse() - before;
    before = heapInUse();
    for (const seriesShape& shape : shapes) {
      rings.emplace_back(data::SeriesRef{model::EntityRef(shape.entity), shape.metric}, data::NewRing(kSeriesPoints));
    }
    for (int f = 0; f < polls; ++f) writeRings(f, points[f]);
    ringHeap = heapInUse() - before;
    folds = polls;
  }

  std::vector<double> valuesOf(int f) {
    double seconds = f == 0 ? 0 : static_cast<double>(times[f] - times[f - 1]) / 1e9;
    std::vector<double> out;
    for (values& v : sources) out.push_back(v.next(seconds, times[f]));
    return out;
  }

  void writeStore(int f, const std::vector<double>& v) {
    seriesStore::update u(s->series, times[f], kSeriesPoints);
    for (size_t i = 0; i < shapes.size(); ++i) {
      if (i == 0 || shapes[i].entity != shapes[i - 1].entity) u.entity(shapes[i].entity);
      u.add(shapes[i].metric, v[i]);
    }
    u.finish();
  }

  void writeRings(int f, const std::vector<double>& v) {
    for (size_t i = 0; i < rings.size(); ++i) rings[i].second->Add({times[f], v[i]});
  }
};

data::SeriesQuery wholeHour(const filled& h) {
  data::SeriesQuery q;
  for (size_t i = 0; i < h.shapes.size(); ++i) {
    if (i == 0 || h.shapes[i].entity != h.shapes[i - 1].entity) q.Entities.emplace_back(h.shapes[i].entity);
  }
  for (const module::Metric& m : catalogue()) q.Metrics.push_back(m.Name);
  q.Window = {base::Time(), base::Time::FromUnixNanos(h.times[h.folds - 1] + 1)};
  return q;
}

// A query answered the way the module answers it: its three steps in a row.
std::vector<data::Series> querySeries(const state& s, const data::SeriesQuery& q) {
  seriesWanted wanted;
  std::vector<seriesFound> found;
  if (wantQuery(base::Background(), q, &wanted) || collectSeries(base::Background(), s, wanted, &found)) return {};
  return answerSeries(std::move(found));
}

void BM_Hour(benchmark::State& bench, bool busy, int n, int hours) {
  filled h(n, busy, kPolls * hours);
  // The points that count: a series holds an hour's.
  const double points = static_cast<double>(n) * kPolls;
  data::SeriesQuery q = wholeHour(h);
  size_t answered = 0;
  for (auto _ : bench) {
    std::vector<data::Series> out = querySeries(*h.s, q);
    answered = out.size();
    benchmark::DoNotOptimize(out);
  }
  // The rings' query: the same walk, each ring's points copied out.
  const double start = cpuMicros();
  int rounds = 0;
  do {
    std::vector<data::Series> out;
    for (const auto& [ref, ring] : h.rings) out.push_back({ref, unitOf(ref.Metric), ring->In(q.Window)});
    benchmark::DoNotOptimize(out);
    ++rounds;
  } while (cpuMicros() - start < 300'000);
  const double ringUs = (cpuMicros() - start) / rounds;
  bench.counters["series"] = static_cast<double>(answered);
  bench.counters["bytes_per_point"] = static_cast<double>(h.s->series.pointBytes()) / points;
  bench.counters["heap_bytes_per_point"] = static_cast<double>(h.storeHeap) / points;
  bench.counters["ring_heap_bytes_per_point"] = static_cast<double>(h.ringHeap) / points;
  bench.counters["ring_query_us"] = ringUs;
}

// One series of each kind, busy, alone.
void BM_HourOne(benchmark::State& bench, kind k) {
  seriesShape shape{"prod/kafka%2Ftopic/one", "m", k, 250};
  values source(shape, 3);
  std::vector<int64_t> times = instants(kPolls);
  seriesStore store;
  for (int f = 0; f < kPolls; ++f) {
    seriesStore::update u(store, times[f], kSeriesPoints);
    u.entity(shape.entity);
    u.add(shape.metric, source.next(f == 0 ? 0 : static_cast<double>(times[f] - times[f - 1]) / 1e9, times[f]));
    u.finish();
  }
  data::TimeWindow all{base::Time(), base::Time::FromUnixNanos(times.back() + 1)};
  data::Ring ring(kSeriesPoints);
  for (auto _ : bench) {
    std::vector<data::Point> out = store.begin()->second->In(all);
    benchmark::DoNotOptimize(out);
  }
  // Without the folds' instants, which a store of many series shares.
  bench.counters["bytes_per_point"] =
      static_cast<double>(sizeof(packedSeries) + store.begin()->second.heapBytes()) / kPolls;
  bench.counters["ring_bytes_per_point"] =
      static_cast<double>(sizeof(data::Ring) + kSeriesPoints * sizeof(data::Point)) / kPolls;
}

void BM_Write(benchmark::State& bench, bool busy, int n) {
  filled h(n, busy, kPolls);
  std::vector<std::vector<double>> points;
  for (int f = 0; f < 500; ++f) points.push_back(h.valuesOf(kPolls + f));
  int f = 0;
  for (auto _ : bench) {
    if (kPolls + f >= static_cast<int>(h.times.size())) {
      bench.SkipWithError("out of instants");
      break;
    }
    h.writeStore(kPolls + f, points[static_cast<size_t>(f) % points.size()]);
    ++f;
  }
  bench.counters["ns_per_point"] = benchmark::Counter(
      static_cast<double>(n) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // The rings, written in the same order, timed apart.
  const double start = cpuMicros();
  for (int k = 0; k < 200; ++k) h.writeRings(kPolls + k, points[static_cast<size_t>(k)]);
  bench.counters["ring_ns_per_point"] = (cpuMicros() - start) * 1e3 / (200.0 * n);
}

const bool kRegistered = [] {
  for (auto [name, k] : {std::pair{"rate", kind::rate},
                         {"count", kind::count},
                         {"zero", kind::zero},
                         {"lag", kind::lag},
                         {"lag_time", kind::lagTime}}) {
    benchmark::RegisterBenchmark((std::string("BM_Hour/one/") + name).c_str(), BM_HourOne, k)
        ->Unit(benchmark::kMicrosecond);
  }
  for (bool busy : {false, true}) {
    for (int n : {10000, 11000}) {
      std::string mix = busy ? "busy" : "quiet";
      benchmark::RegisterBenchmark(("BM_Hour/" + mix + "/" + std::to_string(n)).c_str(), BM_Hour, busy, n, 1)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(5);
    }
    // After three hours every series has dropped its oldest chunks a few
    // times, and holds up to a chunk more than its hour.
    benchmark::RegisterBenchmark(("BM_Hour/" + std::string(busy ? "busy" : "quiet") + "/10000/3h").c_str(), BM_Hour,
                                 busy, 10000, 3)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    // Twice and four times the series: the cost per point should stay.
    for (int n : {10000, 20000, 40000}) {
      benchmark::RegisterBenchmark(
          (std::string("BM_Write/") + (busy ? "busy" : "quiet") + "/" + std::to_string(n)).c_str(), BM_Write, busy, n)
          ->Unit(benchmark::kMicrosecond)
          ->Iterations(400);
    }
  }
  return true;
}();

}  // namespace
}  // namespace kafka

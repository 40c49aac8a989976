// The series store against the rings it replaced: both are fed the same
// folds, and every series query is answered by both.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kafka/fold.h"
#include "kafka/metrics.h"
#include "kafka/series_store.h"
#include "kafka/state.h"
#include "sdk/data/ring.h"

namespace kafka {
namespace {

constexpr int64_t kS = 1'000'000'000;

// The rings: one per entity and metric, made on the first point, dropped
// with their entity when a fold does not name it.
class ringStore {
 public:
  explicit ringStore(int capacity) : capacity_(capacity) {}

  void add(const data::SeriesRef& key, int64_t t, double v) {
    std::unique_ptr<data::Ring>& ring = rings_[key];
    if (ring == nullptr) ring = data::NewRing(capacity_);
    ring->Add({t, v});
  }

  void keepOnly(const std::set<std::string>& entities) {
    std::erase_if(rings_, [&](const auto& item) { return entities.count(item.first.Entity.str()) == 0; });
  }

  // A series query as the module answers it: entities in the query's order,
  // each with its metrics in the query's order, once each; pairs never
  // recorded passed over.
  std::vector<data::Series> query(const data::SeriesQuery& q) const {
    std::vector<data::Series> out;
    std::set<std::string> entitiesSeen;
    for (const model::EntityRef& e : q.Entities) {
      if (!entitiesSeen.insert(e.str()).second) continue;
      std::set<std::string> metricsSeen;
      for (const std::string& m : q.Metrics) {
        if (!metricsSeen.insert(m).second) continue;
        auto it = rings_.find({e, m});
        if (it == rings_.end()) continue;
        out.push_back({{e, m}, unitOf(m), it->second->In(q.Window)});
      }
    }
    return out;
  }

  size_t size() const { return rings_.size(); }

 private:
  int capacity_;
  std::map<data::SeriesRef, std::unique_ptr<data::Ring>> rings_;
};

// One fold's points, entity by entity, in the order a fold names them.
struct entityPoints {
  std::string ref;
  std::vector<std::pair<std::string, double>> points;
};

// Feeds one fold to both stores.
void feed(int64_t t, int capacity, const std::vector<entityPoints>& fold, seriesStore& packed, ringStore& rings) {
  seriesStore::update u(packed, t, capacity);
  std::set<std::string> named;
  for (const entityPoints& e : fold) {
    u.entity(e.ref);
    named.insert(e.ref);
    for (const auto& [metric, v] : e.points) {
      u.add(metric, v);
      rings.add({model::EntityRef(e.ref), metric}, t, v);
    }
  }
  u.finish();
  rings.keepOnly(named);
}

// Recorded folds of a small cluster over `folds` polls, drawn from `seed`:
// topics that vanish and come back, start late or take a pause; groups whose
// lag is unknown now and then, one whose lag is known only every 50th poll;
// counters, rates, repeated, non-finite and arbitrary values; instants
// ~10 s apart with jitter, now and then repeated or stepping back; entities
// named out of order, a metric added twice, an entity named without points.
class recording {
 public:
  explicit recording(uint64_t seed) : rng_(seed) {}

  std::vector<entityPoints> next(int fold, int64_t* t) {
    uint64_t r = rng_();
    const int64_t before = *t;
    if (r % 40 == 0) {
      *t -= static_cast<int64_t>((r >> 8) % 2) * 5 * kS;  // the clock repeats or steps back
    } else {
      *t += 10 * kS + static_cast<int64_t>((r >> 8) % 40'000'000) - 20'000'000;
    }
    // Rates over the time since the previous fold, as the fold computes
    // them, or over some other time.
    const double seconds = *t > before && r % 3 != 0 ? static_cast<double>(*t - before) / 1e9
                                                     : 10.0 + static_cast<double>((r >> 40) % 1000) / 1000;
    std::vector<entityPoints> out;
    for (int i = 0; i < 40; ++i) {
      if (i % 10 == 3 && fold % 400 >= 300) continue;  // vanished, back later as new series
      if (i >= 30 && fold < 150 + i * 5) continue;     // starts late
      entityPoints& e = out.emplace_back();
      e.ref = "prod/kafka%2Ftopic/t" + std::to_string(100 + i);
      if (i % 10 == 7 && fold % 90 < 30) continue;  // named, without points for a while
      ends_[i] += static_cast<int64_t>(rng_() % (i % 3 == 0 ? 1 : 5000));
      e.points.push_back({kMessagesIn, static_cast<double>(rng_() % 20000) / seconds});
      e.points.push_back({kMessages, static_cast<double>(ends_[i])});
      e.points.push_back({kUnderReplicated, fold % 200 < 190 ? 0.0 : static_cast<double>(i % 4)});
      e.points.push_back({kOfflinePartitions, 0});
      if (i == 5) e.points.push_back({kOfflinePartitions, 7});  // twice in one fold
    }
    for (int g = 0; g < 12; ++g) {
      entityPoints& e = out.emplace_back();
      e.ref = "prod/kafka%2Fgroup/g" + std::to_string(g);
      uint64_t q = rng_();
      bool lagKnown = g == 11 ? fold % 50 == 0 : q % 10 != 0;
      if (lagKnown) e.points.push_back({kLag, static_cast<double>(q % 7 == 0 ? 0 : (q >> 8) % 300)});
      // Some lags in seconds computed as the module computes them: from the
      // instant, in nanoseconds, at which the group's offset was written.
      const double written = static_cast<double>(*t - static_cast<int64_t>((q >> 24) % (30 * kS))) + 0.37;
      double lagTime = q % 13 == 0   ? NAN
                       : q % 17 == 0 ? std::numeric_limits<double>::infinity()
                       : g % 3 == 1  ? (static_cast<double>(*t) - written) / 1e9
                                     : static_cast<double>((q >> 20) % 100000) / 997;
      if (g != 4 || fold % 7 != 0) e.points.push_back({kLagTime, lagTime});
      e.points.push_back({kConsumed, g % 2 == 0 ? -0.0 : std::bit_cast<double>(q | 1)});
    }
    for (int b = 1; b <= 3; ++b) {
      out.push_back({"prod/kafka%2Fbroker/" + std::to_string(b), {{kLeaders, static_cast<double>(40 + b)}}});
    }
    out.push_back({"prod/kafka%2Fcluster/c1", {{kMessagesIn, 12.5}, {kUnderReplicated, 0}}});
    if (r % 5 == 0) std::shuffle(out.begin(), out.end(), rng_);
    return out;
  }

 private:
  std::mt19937_64 rng_;
  int64_t ends_[40] = {};
};

// The queries asked after a fold: every entity ever named and every metric,
// and a few pairs alone, over windows open, empty, inverted and bounded at
// and around the instants of earlier folds.
std::vector<data::SeriesQuery> queries(const std::set<std::string>& everNamed, const std::vector<int64_t>& instants) {
  std::vector<model::EntityRef> all{model::EntityRef("prod/kafka%2Ftopic/never")};
  for (const std::string& e : everNamed) all.emplace_back(e);
  all.push_back(all[1]);  // named twice
  std::vector<std::string> metrics;
  for (const module::Metric& m : catalogue()) metrics.push_back(m.Name);
  metrics.push_back("kafka.nothing");
  metrics.push_back(kLag);

  const int64_t last = instants.back();
  std::vector<data::TimeWindow> windows{
      {base::Time(), base::Time::FromUnixNanos(std::numeric_limits<int64_t>::max())},
      {base::Time(), base::Time()},
      {base::Time::FromUnixNanos(last), base::Time::FromUnixNanos(last - 1)},
      {base::Time::FromUnixNanos(last + 1), base::Time::FromUnixNanos(last + 3600 * kS)},
  };
  for (size_t back : {1, 2, 37, 359, 360, 361, 500}) {
    if (back >= instants.size()) continue;
    int64_t t = instants[instants.size() - 1 - back];
    windows.push_back({base::Time::FromUnixNanos(t), base::Time::FromUnixNanos(last)});
    windows.push_back({base::Time::FromUnixNanos(t + 1), base::Time::FromUnixNanos(last + 1)});
    windows.push_back({base::Time(), base::Time::FromUnixNanos(t)});
  }
  std::vector<data::SeriesQuery> out;
  for (const data::TimeWindow& w : windows) {
    data::SeriesQuery q;
    q.Entities = all;
    q.Metrics = metrics;
    q.Window = w;
    out.push_back(q);
    // Few pairs: the answer looks each one up instead of walking the store.
    q.Entities = {all[1], all[all.size() / 2], all[0]};
    q.Metrics = {kLag, kMessages, kLeaders};
    out.push_back(q);
  }
  return out;
}

// Where two answers differ, or empty.
std::string difference(const std::vector<data::Series>& packed, const std::vector<data::Series>& rings) {
  if (packed.size() != rings.size()) {
    return "series " + std::to_string(packed.size()) + " vs " + std::to_string(rings.size());
  }
  for (size_t i = 0; i < packed.size(); ++i) {
    const data::Series &a = packed[i], &b = rings[i];
    std::string which = a.Ref.Entity.str() + " " + a.Ref.Metric;
    if (!(a.Ref == b.Ref) || !(a.Unit == b.Unit)) return which + ": ref or unit";
    if (a.Points.size() != b.Points.size()) {
      return which + ": points " + std::to_string(a.Points.size()) + " vs " + std::to_string(b.Points.size());
    }
    for (size_t k = 0; k < a.Points.size(); ++k) {
      if (a.Points[k].T != b.Points[k].T ||
          std::bit_cast<uint64_t>(a.Points[k].V) != std::bit_cast<uint64_t>(b.Points[k].V)) {
        return which + ": point " + std::to_string(k);
      }
    }
  }
  return {};
}

// A query answered the way the module answers it: its three steps in a row.
std::vector<data::Series> querySeries(const state& s, const data::SeriesQuery& q) {
  seriesWanted wanted;
  std::vector<seriesFound> found;
  if (wantQuery(base::Background(), q, &wanted) || collectSeries(base::Background(), s, wanted, &found)) return {};
  return answerSeries(std::move(found));
}

TEST(SeriesStoreDiffTest, AnswersEveryQueryAsTheRingsDid) {
  struct run {
    uint64_t seed;
    int capacity;
    int folds;
    int queryEvery;  // folds between two rounds of queries
  };
  // The module's capacity over more than four capacities of folds (which
  // detaches the rarely written series), and a small one that wraps often.
  const std::vector<run> runs{{1, kSeriesPoints, 2000, 61}, {2, 7, 600, 13}, {3, kSeriesPoints, 400, 23}};
  int64_t answers = 0, points = 0, differing = 0;
  for (const run& r : runs) {
    std::unique_ptr<state> s = newState(model::ModuleID("prod"), std::make_shared<const options>());
    ringStore rings(r.capacity);
    recording rec(r.seed);
    std::set<std::string> everNamed;
    std::vector<int64_t> instants;
    int64_t t = 1'760'000'000 * kS;
    for (int f = 0; f < r.folds; ++f) {
      std::vector<entityPoints> fold = rec.next(f, &t);
      for (const entityPoints& e : fold) everNamed.insert(e.ref);
      instants.push_back(t);
      feed(t, r.capacity, fold, s->series, rings);
      ASSERT_EQ(s->series.size(), rings.size()) << "fold " << f;
      if (f % r.queryEvery != 0 && f != r.folds - 1) continue;
      for (const data::SeriesQuery& q : queries(everNamed, instants)) {
        std::vector<data::Series> mine = querySeries(*s, q), theirs = rings.query(q);
        std::string diff = difference(mine, theirs);
        if (!diff.empty() && ++differing <= 5) ADD_FAILURE() << "seed " << r.seed << " fold " << f << ": " << diff;
        answers += static_cast<int64_t>(theirs.size());
        for (const data::Series& one : theirs) points += static_cast<int64_t>(one.Points.size());
      }
    }
  }
  std::cout << "compared " << answers << " answered series (" << points << " points), " << differing
            << " queries differing\n";
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace kafka

// The recorded series of a state: one packed series per entity and metric
// (kafka/packed_series.h), held in a vector sorted by entity reference text
// and then by metric, and the instants of the folds, which they share.
//
// A series takes memory as its points come, a few bits for a point whose
// value repeats, and the instants are kept once per fold rather than once per
// point. The folds' instants are kept as far back as the oldest point of any
// series, but no further than four capacities of folds: a series with older
// points (one written rarely) then keeps its own instants.
//
// Every fold writes one point into each series, naming the entities in
// nearly the store's order (topics, groups and brokers come from ordered
// maps), so an update walks the store from front to back instead of looking
// each series up. The cost per series then stays the same as the cluster
// grows, where the lookups of a hashed or tree map slow down once the series
// no longer fit the caches. Entities named out of order are found by binary
// search, and new series are merged in once, at the end of the update.
//
//   seriesStore::update u(s.series, at.UnixNanos(), kSeriesPoints);
//   u.entity(topicRef);
//   u.add(kMessages, 1200);
//   u.add(kUnderReplicated, 0);
//   u.entity(groupRef);  // a named entity keeps its series, points or not
//   u.finish();          // drops the series of entities not named
//
// Readers look series up (find, count) or walk them in order; a series reads
// like a ring held by pointer: `it->second->In(window)`.
#ifndef TELDRIX_KAFKA_SERIES_STORE_H_
#define TELDRIX_KAFKA_SERIES_STORE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kafka/packed_series.h"
#include "sdk/data/series.h"
#include "sdk/model/entity_ref.h"

namespace kafka {

class seriesStore {
 public:
  using value_type = std::pair<data::SeriesRef, packedSeries>;
  using const_iterator = std::vector<value_type>::const_iterator;

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  // The series of `key`, or end().
  const_iterator find(const data::SeriesRef& key) const;
  size_t count(const data::SeriesRef& key) const { return find(key) == end() ? 0 : 1; }

  // Heap bytes taken by the points: the series' streams and the folds'
  // instants, without the series references.
  size_t pointBytes() const;

  class update;

 private:
  std::vector<value_type> items_;  // ascending by SeriesRef
  // Held by pointer, as every series points to it, so that the store can
  // move.
  std::unique_ptr<foldTimes> times_ = std::make_unique<foldTimes>();
  uint32_t made_ = 0;  // series ever made, to vary their chunk lengths
  // Per item, during an update: its entity was named. Kept between updates
  // so that an update allocates nothing when no series comes or goes.
  std::vector<uint8_t> named_;
  // What an update compares, in the items' order: the reference text of
  // each entity, once for the run of its series, one after the other in
  // entityTexts_ (where entityAt_ puts each item's), and each item's metric
  // as its place in metrics_, the distinct metric names. The references and
  // metrics of the items themselves lie apart on the heap, and at scale
  // every read of them would miss the caches; these are read front to back.
  // Rebuilt whenever series come or go.
  struct textAt {
    uint32_t at = 0;
    uint32_t size = 0;
  };
  std::string entityTexts_;
  std::vector<textAt> entityAt_;
  std::vector<uint32_t> metricOf_;
  std::vector<std::string> metrics_;

  std::string_view entityText(size_t item) const {
    return std::string_view(entityTexts_).substr(entityAt_[item].at, entityAt_[item].size);
  }
  // Rebuilds the texts and metric places above from the items.
  void index();
};

// One round of points. Every series of an entity that is not named between
// the update's start and finish() is dropped.
class seriesStore::update {
 public:
  // Points are stamped `t` (Unix nanoseconds); new series hold `capacity`.
  update(seriesStore& store, int64_t t, int capacity);
  update(const update&) = delete;
  update& operator=(const update&) = delete;

  // Starts the points of the entity whose reference text is `ref`, which
  // must stay alive and unchanged until the next entity() or finish(), and
  // keeps all of its series. A text, so that a caller can build each
  // reference in one reused buffer: a fold that finds every series again
  // allocates nothing.
  void entity(std::string_view ref);
  void entity(const model::EntityRef& e) { entity(std::string_view(e.str())); }

  // Adds the point to the series of the current entity and `metric`,
  // creating the series when it is new. At most once per entity and metric.
  void add(std::string_view metric, double value);

  // Merges in the new series and drops those of the entities not named.
  void finish();

 private:
  // Every few folds: detaches the series whose points the fold times should
  // no longer keep, and drops the folds no series refers to.
  void trim();
  // Merges in the new series and drops those of the entities not named.
  void merge();

  seriesStore& store_;
  std::vector<value_type>& items_;
  const int64_t t_;
  uint64_t fold_;
  const int capacity_;
  std::string_view entity_;
  size_t first_ = 0, last_ = 0;  // the current entity's series in items_
  size_t next_ = 0;              // where the next entity is looked for first
  std::vector<uint8_t>& named_;
  size_t namedCount_ = 0;
  std::vector<value_type> added_;  // new series, in the order they came
};

}  // namespace kafka

#endif  // TELDRIX_KAFKA_SERIES_STORE_H_

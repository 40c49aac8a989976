// Series and the queries that ask for them.
#ifndef TELDRIX_SDK_DATA_SERIES_H_
#define TELDRIX_SDK_DATA_SERIES_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/time.h"
#include "sdk/data/aggregation.h"
#include "sdk/data/filter.h"
#include "sdk/data/point.h"
#include "sdk/data/window.h"
#include "sdk/model/entity_ref.h"
#include "sdk/model/unit.h"

namespace data {

// The identity of one series: an entity and one of its metrics. Usable as the
// key of ordered and of hashed maps.
struct SeriesRef {
  model::EntityRef Entity;
  std::string Metric;

  friend bool operator==(const SeriesRef&, const SeriesRef&) = default;
  friend std::strong_ordering operator<=>(const SeriesRef&, const SeriesRef&) = default;
};

// One answered series.
struct Series {
  SeriesRef Ref;
  model::Unit Unit;           // of the values; may be empty
  std::vector<Point> Points;  // oldest first

  friend bool operator==(const Series&, const Series&) = default;
};

// The host's request for series. A module answers from what it can use; the
// fields it does not act on are carried for modules that do.
struct SeriesQuery {
  std::vector<model::EntityRef> Entities;  // whose series are wanted
  data::Filter Filter;                     // an entity filter
  std::vector<std::string> Metrics;        // the metric names wanted
  TimeWindow Window;                       // the time range wanted
  base::Duration Step{0};                  // the step between samples asked for
  Aggregation Agg = AggNone;               // the aggregation asked for
  std::string Native;                      // a query in the module's own terms
  int64_t Top = 0;                         // how many top series; never negative
};

}  // namespace data

template <>
struct std::hash<data::SeriesRef> {
  size_t operator()(const data::SeriesRef& r) const noexcept {
    size_t h = std::hash<std::string>()(r.Entity.str());
    // Mixes the metric in so that swapping texts between the fields changes
    // the hash.
    return h ^ (std::hash<std::string>()(r.Metric) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

#endif  // TELDRIX_SDK_DATA_SERIES_H_

// One sample of a series.
#ifndef TELDRIX_SDK_DATA_POINT_H_
#define TELDRIX_SDK_DATA_POINT_H_

#include <cstdint>

#include "base/time.h"

namespace data {

struct Point {
  // The sample's instant in nanoseconds since 1970-01-01T00:00:00Z. Stored as
  // a plain number so that points stay two words and compare cheaply.
  int64_t T = 0;
  double V = 0;

  // The instant T nanoseconds after the Unix epoch. T = 0 is the epoch itself,
  // not the zero ("not set") instant.
  base::Time Time() const { return base::Time::FromUnixNanos(T); }

  friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace data

#endif  // TELDRIX_SDK_DATA_POINT_H_

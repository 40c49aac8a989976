// The time range of a series query.
#ifndef TELDRIX_SDK_DATA_WINDOW_H_
#define TELDRIX_SDK_DATA_WINDOW_H_

#include <cstdint>

#include "base/time.h"

namespace data {

// A half-open range [From, To) of instants. Either end may be the zero
// instant, meaning the query did not give it. The zero instant orders before
// every real one, so an unset From leaves the window open towards the past
// while an unset To makes it contain nothing.
struct TimeWindow {
  base::Time From;  // included
  base::Time To;    // excluded

  // Whether the instant `t` (nanoseconds since the Unix epoch) lies in the
  // window.
  bool Contains(int64_t t) const { return From.UnixNanos() <= t && t < To.UnixNanos(); }

  // To − From, clamped to the range of a duration (an unset From with a set
  // To gives the largest duration).
  base::Duration Span() const { return To.Sub(From); }

  // The window widened to whole multiples of `step` since the epoch: From
  // rounds down (also before 1970), To rounds up; a step that is not positive
  // counts as one nanosecond. An unset end stays unset, so the window's
  // meaning towards that side does not change. Ends that would leave the
  // range of an instant are clamped.
  TimeWindow Align(base::Duration step) const;

  friend bool operator==(const TimeWindow&, const TimeWindow&) = default;
};

}  // namespace data

#endif  // TELDRIX_SDK_DATA_WINDOW_H_

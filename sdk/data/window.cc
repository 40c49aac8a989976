#include "sdk/data/window.h"

#include <limits>

namespace data {

namespace {

// 128-bit arithmetic keeps the rounding exact next to the ends of int64.
using Wide = __int128;

base::Time FromWide(Wide ns) {
  constexpr Wide kMin = std::numeric_limits<int64_t>::min();
  constexpr Wide kMax = std::numeric_limits<int64_t>::max();
  // Rounding below the smallest instant lands on the zero instant, which is
  // "open towards the past" and so still widens the window.
  if (ns < kMin) ns = kMin;
  if (ns > kMax) ns = kMax;
  return base::Time::FromUnixNanos(static_cast<int64_t>(ns));
}

base::Time RoundDown(base::Time t, int64_t step) {
  if (t.IsZero()) return t;
  Wide ns = t.UnixNanos();
  Wide q = ns / step;
  if (ns % step != 0 && ns < 0) --q;
  return FromWide(q * step);
}

base::Time RoundUp(base::Time t, int64_t step) {
  if (t.IsZero()) return t;
  Wide ns = t.UnixNanos();
  Wide q = ns / step;
  if (ns % step != 0 && ns > 0) ++q;
  return FromWide(q * step);
}

}  // namespace

TimeWindow TimeWindow::Align(base::Duration step) const {
  int64_t s = step.count() > 0 ? step.count() : 1;
  return TimeWindow{RoundDown(From, s), RoundUp(To, s)};
}

}  // namespace data

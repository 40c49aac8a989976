#include "base/time.h"

#include <fmt/format.h>

namespace base {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min() + 1;
  }
  return r;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), after
// Howard Hinnant's algorithm.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

}  // namespace

Time Time::Now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return Time(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

Time Time::Add(Duration d) const {
  if (IsZero()) return *this;
  int64_t r = SaturatingAdd(ns_, d.count());
  return Time(r == kZero ? kZero + 1 : r);
}

Duration Time::Sub(Time other) const {
  int64_t r;
  if (__builtin_sub_overflow(ns_, other.ns_, &r)) {
    r = ns_ > other.ns_ ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return Duration(r);
}

Time Time::Truncate(Duration d) const {
  if (IsZero() || d.count() <= 0) return *this;
  int64_t step = d.count();
  int64_t rem = ns_ % step;
  if (rem < 0) rem += step;
  int64_t r = ns_ - rem;
  return r == kZero ? *this : Time(r);
}

std::string Time::RFC3339() const {
  if (IsZero()) return "0001-01-01T00:00:00Z";
  int64_t secs = ns_ / kNanosPerSecond;
  int64_t nanos = ns_ % kNanosPerSecond;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    secs -= 1;
  }
  int64_t days = secs / 86400;
  int64_t sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    days -= 1;
  }
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, sod / 3600,
                                (sod / 60) % 60, sod % 60);
  if (nanos != 0) {
    std::string frac = fmt::format("{:09}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

}  // namespace base

/*
 * Does the arithmetic and the RFC 3339 formatting of instants held as one signed 64-bit count of
 * nanoseconds, whose smallest value is reserved for "not set". Add and Truncate therefore keep a
 * result from landing on that value. Formatting splits the count into days, seconds of the day and
 * nanoseconds, turns the days into a civil date and builds the text in a stack buffer that is
 * appended once.
 */
#include "base/time.h"

namespace base {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    // Stops one above the smallest int64, so a sum that overflows downwards still counts as a set
    // instant.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min() + 1;
  }
  return r;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), after
// Howard Hinnant's algorithm.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Counts from 0000-03-01, so that the leap day comes last in its year. Day 0 gives era 4, yoe
  // 369 and doy 306, hence 1970-01-01.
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

char* PutDigits(char* p, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

}  // namespace

Time Time::Now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return Time(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

Time Time::Add(Duration d) const {
  if (IsZero()) return *this;
  int64_t r = SaturatingAdd(ns_, d.count());
  // An exact sum can hit the reserved value without overflowing, so it moves up by one.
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
  std::string out;
  AppendRFC3339(out);
  return out;
}

void Time::AppendRFC3339(std::string& out) const {
  if (IsZero()) {
    out += "0001-01-01T00:00:00Z";
    return;
  }
  int64_t ns = ns_;
  int64_t secs = ns / kNanosPerSecond;
  int64_t nanos = ns % kNanosPerSecond;
  // Division rounds toward zero, so before 1970 a second is borrowed: -1 ns becomes second -1 plus
  // 999999999 ns.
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

  // Instants held in 64 bits of nanoseconds lie between the years 1677 and
  // 2262, so the year always has four digits.
  char buf[40];
  char* p = PutDigits(buf, static_cast<uint64_t>(year), 4);
  *p++ = '-';
  p = PutDigits(p, month, 2);
  *p++ = '-';
  p = PutDigits(p, day, 2);
  *p++ = 'T';
  p = PutDigits(p, static_cast<uint64_t>(sod / 3600), 2);
  *p++ = ':';
  p = PutDigits(p, static_cast<uint64_t>(sod / 60 % 60), 2);
  *p++ = ':';
  p = PutDigits(p, static_cast<uint64_t>(sod % 60), 2);
  if (nanos != 0) {
    *p++ = '.';
    // Nine digits are written, then trailing zeros dropped: 500000000 leaves .5. As nanos is not
    // zero, at least one digit stays.
    char* frac = p;
    p = PutDigits(p, static_cast<uint64_t>(nanos), 9);
    while (p > frac && p[-1] == '0') --p;
  }
  *p++ = 'Z';
  out.append(buf, p);
}

}  // namespace base

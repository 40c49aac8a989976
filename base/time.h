// Wall-clock instants with nanosecond resolution, and durations.
//
// The zero Time means "not set": it is not the Unix epoch (1970-01-01T00:00:00Z
// is an ordinary instant) and it orders before every real instant.
#ifndef TELDRIX_BASE_TIME_H_
#define TELDRIX_BASE_TIME_H_

#include <chrono>
#include <compare>
#include <cstdint>
#include <limits>
#include <string>

namespace base {

// A signed 64-bit count of nanoseconds.
using Duration = std::chrono::nanoseconds;

inline constexpr Duration kNanosecond{1};
inline constexpr Duration kMicrosecond{1000};
inline constexpr Duration kMillisecond{1000000};
inline constexpr Duration kSecond{1000000000};
inline constexpr Duration kMinute{60 * kSecond};
inline constexpr Duration kHour{60 * kMinute};

class Time {
 public:
  // The zero instant: not set.
  constexpr Time() = default;

  // The instant `ns` nanoseconds after 1970-01-01T00:00:00 UTC (negative:
  // before). The smallest int64 is reserved for the zero instant.
  static constexpr Time FromUnixNanos(int64_t ns) { return Time(ns); }

  // The current wall-clock instant.
  static Time Now();

  constexpr bool IsZero() const { return ns_ == kZero; }

  // Nanoseconds since the Unix epoch; the smallest int64 for the zero instant.
  constexpr int64_t UnixNanos() const { return ns_; }

  // The instant `d` later; the zero instant stays zero. Saturates at the ends.
  Time Add(Duration d) const;

  // this − other; saturates at the ends of the int64 range.
  Duration Sub(Time other) const;

  // Rounds down to a multiple of `d` since the epoch (also before 1970);
  // returns the instant unchanged when `d` is not positive.
  Time Truncate(Duration d) const;

  // RFC 3339 in UTC with the fraction of seconds trimmed of trailing zeros
  // (2024-05-01T12:00:00.5Z); the zero instant prints as
  // 0001-01-01T00:00:00Z.
  std::string RFC3339() const;

  // Appends RFC3339() to `out`, allocating nothing but the growth of `out`.
  void AppendRFC3339(std::string& out) const;

  friend constexpr auto operator<=>(Time a, Time b) = default;

 private:
  static constexpr int64_t kZero = std::numeric_limits<int64_t>::min();
  explicit constexpr Time(int64_t ns) : ns_(ns) {}
  int64_t ns_ = kZero;
};

}  // namespace base

#endif  // TELDRIX_BASE_TIME_H_

/*
 * Turns duration text into a signed count of nanoseconds. ParseDuration strips the sign, then eats
 * the text from the front, one number and unit at a time, adding up an unsigned magnitude and
 * applying the sign only at the end. UnitNanos gives the factor for a unit, and the two error
 * helpers hold messages raised from several places. The result is written only on success.
 */
#include "yaml/duration.h"

#include <cstdint>

#include "base/format.h"

namespace yaml {

namespace {

// The magnitude of the lowest int64_t, one more than the highest, so a negative duration may reach
// it and a positive one may not.
constexpr uint64_t kLimit = uint64_t{1} << 63;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns 0 for an unknown unit, which the caller must catch before dividing by the result. The
// micro sign and the Greek mu are different characters that look alike, so both are accepted.
uint64_t UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1000;
  if (unit == "ms") return 1000 * 1000;
  if (unit == "s") return 1000 * 1000 * 1000;
  if (unit == "m") return uint64_t{60} * 1000 * 1000 * 1000;
  if (unit == "h") return uint64_t{3600} * 1000 * 1000 * 1000;
  return 0;
}

base::Error NotADuration() { return base::Error::New("not a duration; write one such as 30s, 1m30s or 2h"); }

base::Error OutOfRange() { return base::Error::New("the duration is out of range"); }

}  // namespace

base::Error ParseDuration(std::string_view s, base::Duration* out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") {
    *out = base::Duration(0);
    return base::Error();
  }
  if (s.empty()) return NotADuration();
  uint64_t total = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !IsDigit(s[0])) return NotADuration();
    // The whole part.
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Checked before multiplying so that the product cannot wrap; 922337203685477580 * 10 + 9
      // still fits in 64 bits and is caught by the check below.
      if (whole > kLimit / 10) return OutOfRange();
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > kLimit) return OutOfRange();
    }
    bool has_whole = i > 0;
    s.remove_prefix(i);
    // The fraction; digits beyond what 63 bits hold are dropped.
    uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      for (i = 0; i < s.size() && IsDigit(s[i]); ++i) {
        // Dropped digits are still consumed, while scale keeps matching the digits that were kept.
        if (overflow) continue;
        if (fraction > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t next = fraction * 10 + static_cast<uint64_t>(s[i] - '0');
        if (next > kLimit) {
          overflow = true;
          continue;
        }
        fraction = next;
        scale *= 10;
      }
      has_fraction = i > 0;
      s.remove_prefix(i);
    }
    if (!has_whole && !has_fraction) return NotADuration();
    // The unit: everything up to the next number.
    for (i = 0; i < s.size() && s[i] != '.' && !IsDigit(s[i]); ++i) {
    }
    if (i == 0) {
      return base::Error::New("a duration needs a unit (ns, us, ms, s, m or h), such as 30s");
    }
    std::string_view unit = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t nanos = UnitNanos(unit);
    if (nanos == 0) {
      return base::Errorf("unknown unit {}; use ns, us, ms, s, m or h", base::Quote(unit));
    }
    if (whole > kLimit / nanos) return OutOfRange();
    uint64_t value = whole * nanos;
    if (fraction > 0) {
      // For 1.5h, fraction is 5 and scale is 10, so 5 * (3600000000000 / 10) adds 1800000000000
      // ns, half an hour.
      value += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(nanos) / scale));
      if (value > kLimit) return OutOfRange();
    }
    total += value;
    if (total > kLimit) return OutOfRange();
  }
  // A total of exactly 2^63 becomes the lowest int64_t here; without the minus sign the check
  // below refuses it.
  if (negative) {
    *out = base::Duration(static_cast<int64_t>(0 - total));
    return base::Error();
  }
  if (total > kLimit - 1) return OutOfRange();
  *out = base::Duration(static_cast<int64_t>(total));
  return base::Error();
}

}  // namespace yaml

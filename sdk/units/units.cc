#include "sdk/units/units.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "sdk/units/tables.h"

namespace units {

namespace internal {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// The digits of a mantissa in `base` with an optional point, at least one
// digit; returns the position after them, or npos.
size_t scanMantissa(std::string_view s, bool hex) {
  size_t i = 0;
  size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (hex ? isHexDigit(s[i]) : isDigit(s[i])) {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  return digits > 0 ? i : std::string_view::npos;
}

// An optional sign and at least one decimal digit, to the end of `s`; the
// value saturates far beyond any exponent a double can hold.
bool scanExponent(std::string_view s, long* value) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  long v = 0;
  for (char c : s) {
    if (!isDigit(c)) return false;
    if (v < 100000000) v = v * 10 + (c - '0');
  }
  *value = negative ? -v : v;
  return true;
}

// The position of the leading significant digit relative to the point, in
// digits of the mantissa's base: 2 for "123", -1 for "0.05". The mantissa
// holds a digit other than zero.
long leadingExponent(std::string_view mantissa) {
  size_t point = mantissa.find('.');
  if (point == std::string_view::npos) point = mantissa.size();
  size_t lead = mantissa.find_first_not_of("0.");
  return lead < point ? static_cast<long>(point - lead) - 1 : -static_cast<long>(lead - point);
}

}  // namespace

bool parseFloat(std::string_view s, double* out) {
  *out = 0;
  bool negative = false;
  std::string_view r = s;
  if (!r.empty() && (r[0] == '+' || r[0] == '-')) {
    negative = r[0] == '-';
    r.remove_prefix(1);
  }
  if (r.empty()) return false;
  double sign = negative ? -1 : 1;
  if (equalFoldASCII(r, "inf") || equalFoldASCII(r, "infinity")) {
    *out = sign * std::numeric_limits<double>::infinity();
    return true;
  }
  if (equalFoldASCII(r, "nan")) {
    if (r.size() != s.size()) return false;  // NaN has no sign
    *out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }

  bool hex = r.size() > 2 && r[0] == '0' && (r[1] == 'x' || r[1] == 'X');
  if (hex) r.remove_prefix(2);
  size_t mantissa_end = scanMantissa(r, hex);
  if (mantissa_end == std::string_view::npos) return false;
  std::string_view mantissa = r.substr(0, mantissa_end);
  std::string_view exponent_text;
  long exponent = 0;
  if (mantissa_end < r.size()) {
    char mark = r[mantissa_end];
    bool marks_exponent = hex ? (mark == 'p' || mark == 'P') : (mark == 'e' || mark == 'E');
    if (!marks_exponent) return false;
    exponent_text = r.substr(mantissa_end + 1);
    if (!scanExponent(exponent_text, &exponent)) return false;
  } else if (hex) {
    return false;  // a hexadecimal mantissa needs its power of two
  }

  double value = 0;
  auto res =
      std::from_chars(r.data(), r.data() + r.size(), value, hex ? std::chars_format::hex : std::chars_format::general);
  if (res.ptr != r.data() + r.size()) return false;
  if (res.ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; only too large is out of range.
    long magnitude = leadingExponent(mantissa) * (hex ? 4 : 1) + exponent;
    if (magnitude >= 0) return false;
    value = 0;
  } else if (res.ec != std::errc()) {
    return false;
  }
  *out = negative ? -value : value;
  return true;
}

}  // namespace internal

bool Parse(std::string_view s, const model::Unit& u, double* value) {
  *value = 0;
  if (internal::parseFloat(s, value)) return true;

  size_t end = s.find_first_not_of("0123456789.+-eE");
  if (end == std::string_view::npos) end = s.size();
  // Back off so that an 'e' or 'E' that begins a suffix stays with it:
  // '5EiB' is 5 and EiB.
  for (size_t len = end; len > 0; --len) {
    double n = 0;
    if (internal::parseFloat(s.substr(0, len), &n)) {
      return internal::applySuffix(n, s.substr(len), u, value);
    }
  }
  return false;
}

}  // namespace units

/*
 * Writes numbers as the shortest digits that read back the same, laid out as %g does.
 * appendShortest takes digits and exponent from to_chars and arranges them itself; the float and
 * double overloads differ just in the type they pass, which decides how many digits are needed.
 */
#include "sdk/model/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace model::internal {

namespace {

template <typename Float>
void appendShortest(std::string& out, Float value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  // to_chars gives the shortest round-trip digits in scientific form
  // (d.ddde±XX); the layout then follows %g with precision 6.
  char sci[64];
  char* end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[32];
  size_t n = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  int exponent = 0;
  // from_chars does not accept a leading '+', so it is stepped over; a '-' is left for it to read.
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);

  // The exponent picks the layout: 123456 has exponent 5 and stays plain, 1000000 has 6 and
  // becomes 1e+06.
  if (exponent < -4 || exponent >= 6) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, n - 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    int magnitude = std::abs(exponent);
    if (magnitude < 10) out += '0';
    char exp[8];
    out.append(exp, std::to_chars(exp, exp + sizeof exp, magnitude).ptr);
    return;
  }
  if (exponent < 0) {
    out += "0.";
    // 0.0001 has exponent -4, so three zeros go before its digit.
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits, n);
    return;
  }
  size_t int_digits = static_cast<size_t>(exponent) + 1;
  if (n <= int_digits) {
    out.append(digits, n);
    // Puts back zeros that the digits lack: 100000 has the single digit 1 and needs five.
    out.append(int_digits - n, '0');
  } else {
    out.append(digits, int_digits);
    out += '.';
    out.append(digits + int_digits, n - int_digits);
  }
}

}  // namespace

void appendNumber(std::string& out, double value) { appendShortest(out, value); }

void appendNumber(std::string& out, float value) { appendShortest(out, value); }

std::string formatNumber(double value) {
  std::string out;
  appendNumber(out, value);
  return out;
}

std::string formatNumber(float value) {
  std::string out;
  appendNumber(out, value);
  return out;
}

}  // namespace model::internal

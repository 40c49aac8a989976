/*
 * Turns strings, numbers and durations into message text by appending to a string. Quoting decodes
 * UTF-8 one character at a time and escapes what is not printable; the message form adds a length
 * limit on top of the unlimited one. Numbers start from the shortest digits of to_chars and are
 * laid out again by exponent. Durations are split into units with integer arithmetic, so no digit
 * is lost to rounding.
 */
#include "base/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <unicode/uchar.h>

#include "base/utf8.h"

namespace base {

bool IsPrintable(char32_t rune) {
  if (rune == U' ') return true;
  if (rune < 0x20 || rune == 0x7f) return false;
  switch (u_charType(static_cast<UChar32>(rune))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL: return true;
    // Controls, format characters, surrogates, private use, unassigned code points and separators
    // end here; U+00A0 is a separator, so only the ASCII space accepted above counts as printable.
    default: return false;
  }
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHexEscape(std::string& out, char prefix, uint32_t value, int digits) {
  out += '\\';
  out += prefix;
  // Starts at the highest digit and pads with zeros: with 4 digits the shifts are 12, 8, 4 and 0,
  // so 0xa0 becomes 00a0.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    DecodedRune d = DecodeRune(text.substr(i));
    if (!d.valid) {
      AppendHexEscape(out, 'x', static_cast<unsigned char>(text[i]), 2);
      // Skips just the one bad byte, so decoding resumes at the next and valid text after it
      // survives.
      i += 1;
      continue;
    }
    char32_t r = d.rune;
    switch (r) {
      case U'\a': out += "\\a"; break;
      case U'\b': out += "\\b"; break;
      case U'\f': out += "\\f"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\v': out += "\\v"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        if (IsPrintable(r)) {
          out.append(text.substr(i, d.size));
        } else if (r < 0x80) {
          AppendHexEscape(out, 'x', r, 2);
        } else if (r < 0x10000) {
          AppendHexEscape(out, 'u', r, 4);
        } else {
          AppendHexEscape(out, 'U', r, 8);
        }
    }
    i += d.size;
  }
  out += '"';
}

namespace {

void appendMessageQuoted(std::string& out, std::string_view text) {
  if (text.size() <= kQuoteLimit) {
    AppendQuoted(out, text);
    return;
  }
  // Back off over continuation bytes so that the kept start does not end in
  // half a character, which would print as \x escapes.
  size_t cut = kQuoteLimit;
  // text[cut] is the first byte left out; if it continues a character, the cut lies inside one.
  // With 255 letters and then a two-byte character, cut goes from 256 to 255 and the character is
  // dropped whole. Three steps suffice for valid UTF-8 and bound the loss when the text is a run
  // of stray continuation bytes.
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80; ++i) --cut;
  AppendQuoted(out, text.substr(0, cut));
  out += "... (";
  out += std::to_string(text.size());
  out += " bytes)";
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  // The 24 covers two quotes, 12 bytes of fixed text in the length note and a count of up to 10
  // digits. Escapes can still make the string grow.
  out.reserve(std::min(text.size(), kQuoteLimit) + 24);
  appendMessageQuoted(out, text);
  return out;
}

std::string QuoteList(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ' ';
    appendMessageQuoted(out, texts[i]);
  }
  out += ']';
  return out;
}

namespace {

// to_chars gives the shortest round-trip digits of the type in scientific
// form; the layout then follows %g with precision 6. Nothing is allocated
// beyond growing `out`.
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
  char sci[64];
  // to_chars writes no terminating zero, so the end pointer bounds everything read below.
  char* end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  // Tested on the text rather than with value < 0, so negative zero keeps its sign.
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
  // p stands on the 'e'. from_chars accepts a minus sign but not a plus, so a plus is stepped
  // over.
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);

  // 123456 has exponent 5 and stays plain; 1234567 has exponent 6 and becomes 1.234567e+06, with
  // all its digits kept.
  if (exponent < -4 || exponent >= 6) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, n - 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    int magnitude = std::abs(exponent);
    // The exponent has at least two digits: 1e-05, but 1e+100.
    if (magnitude < 10) out += '0';
    char exp[8];
    out.append(exp, std::to_chars(exp, exp + sizeof exp, magnitude).ptr);
    return;
  }
  if (exponent < 0) {
    out += "0.";
    // 0.0001 has exponent -4, so three zeros go between the point and the digit 1.
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits, n);
    return;
  }
  // The number of digits before the point. 100 has the single digit 1 and exponent 2, so two zeros
  // are added; 52.52 has digits 5252 and exponent 1, so the point goes after the second.
  size_t int_digits = static_cast<size_t>(exponent) + 1;
  if (n <= int_digits) {
    out.append(digits, n);
    out.append(int_digits - n, '0');
  } else {
    out.append(digits, int_digits);
    out += '.';
    out.append(digits + int_digits, n - int_digits);
  }
}

}  // namespace

void AppendNumber(std::string& out, double value) { appendShortest(out, value); }

// The overload keeps the value a float down to to_chars; widened to double, 0.1f would print the
// digits of the double.
void AppendNumber(std::string& out, float value) { appendShortest(out, value); }

std::string FormatNumber(double value) {
  std::string out;
  AppendNumber(out, value);
  return out;
}

std::string FormatNumber(float value) {
  std::string out;
  AppendNumber(out, value);
  return out;
}

namespace {

// Writes the fraction of `v` below `precision` digits, trimming trailing zeros,
// and returns `v` with those digits removed.
uint64_t AppendFraction(std::string& tail, uint64_t v, int precision) {
  bool print = false;
  std::string frac;
  for (int i = 0; i < precision; ++i) {
    int digit = static_cast<int>(v % 10);
    // Digits come off the low end, so zeros are dropped until the first other digit and kept from
    // then on. For 2500000000 at precision 9, eight zeros vanish, the tail becomes ".5s" and 2 is
    // returned.
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) tail = "." + frac + tail;
  return v;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds duration) {
  int64_t d = duration.count();
  bool negative = d < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude has no
  // signed counterpart.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  std::string out;
  if (u < 1000000000ULL) {
    // Below one second: a single unit, with a fraction where needed.
    if (u == 0) return "0s";
    std::string tail;
    int precision;
    if (u < 1000ULL) {
      precision = 0;
      tail = "ns";
    } else if (u < 1000000ULL) {
      precision = 3;
      tail = "µs";
    } else {
      precision = 6;
      tail = "ms";
    }
    u = AppendFraction(tail, u, precision);
    out = std::to_string(u) + tail;
  } else {
    std::string tail = "s";
    u = AppendFraction(tail, u, 9);
    uint64_t seconds = u % 60;
    u /= 60;
    out = std::to_string(seconds) + tail;
    // Larger units are added only while something remains, but the smaller ones stay even at zero:
    // 3600 seconds leave 0 seconds, 0 minutes and 1 hour, giving 1h0m0s.
    if (u > 0) {
      uint64_t minutes = u % 60;
      u /= 60;
      out = std::to_string(minutes) + "m" + out;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace base

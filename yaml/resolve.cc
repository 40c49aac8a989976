/*
 * Works out a scalar's type and value by trying one reading after another on its text and keeping
 * the first that fits. ResolveScalar first settles what tag and quoting decide alone, then hands
 * the text to ResolvePlain and checks the result against an explicit tag. ResolvePlain picks its
 * route from the first character: fixed words, then time stamps, integers and floats, with a
 * string as the fallback. ResolvePlainTag takes the same route for the tag alone. The helpers keep
 * no state between calls, and a false result sends the text on to the next reading.
 */
#include "yaml/resolve.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/format.h"

namespace yaml {

namespace {

constexpr std::string_view kLongPrefix = "tag:yaml.org,2002:";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What the first character says about a plain scalar: 'M' it may be a word of
// the fixed table, 'D' a number or a date, 'S' a signed number, '.' a float;
// 0 nothing but a string.
char Hint(std::string_view text) {
  // 'N' is nonzero, so an empty text gets past the early return in ResolvePlain and finds its null
  // row in kWords.
  if (text.empty()) return 'N';
  char c = text[0];
  if (c == '+' || c == '-') return 'S';
  if (IsDigit(c)) return 'D';
  if (c == '.') return '.';
  if (std::string_view("yYnNtTfFoO~").find(c) != std::string_view::npos) return 'M';
  return 0;
}

struct Word {
  std::string_view text;
  Scalar::Type type;
  bool boolean;
  double number;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

// Matching is exact, so nULL finds no row and stays a string. A new word also needs a first
// character for which Hint returns nonzero, or ResolvePlain returns before this lookup.
constexpr Word kWords[] = {
    {"", Scalar::kNull, false, 0},           {"~", Scalar::kNull, false, 0},
    {"null", Scalar::kNull, false, 0},       {"Null", Scalar::kNull, false, 0},
    {"NULL", Scalar::kNull, false, 0},       {"true", Scalar::kBool, true, 0},
    {"True", Scalar::kBool, true, 0},        {"TRUE", Scalar::kBool, true, 0},
    {"false", Scalar::kBool, false, 0},      {"False", Scalar::kBool, false, 0},
    {"FALSE", Scalar::kBool, false, 0},      {".inf", Scalar::kFloat, false, kInf},
    {".Inf", Scalar::kFloat, false, kInf},   {".INF", Scalar::kFloat, false, kInf},
    {"+.inf", Scalar::kFloat, false, kInf},  {"+.Inf", Scalar::kFloat, false, kInf},
    {"+.INF", Scalar::kFloat, false, kInf},  {"-.inf", Scalar::kFloat, false, -kInf},
    {"-.Inf", Scalar::kFloat, false, -kInf}, {"-.INF", Scalar::kFloat, false, -kInf},
};

bool IsNaNWord(std::string_view text) { return text == ".nan" || text == ".NaN" || text == ".NAN"; }

// Digits of `text` in `base` as an unsigned 64-bit number; false on an empty
// text, a foreign character or overflow.
bool ParseDigits(std::string_view text, int base, uint64_t* out) {
  if (text.empty()) return false;
  // For an unsigned type from_chars takes no sign, so --5 loses one minus in ParseSigned and fails
  // here on the other. It stops at a foreign character without an error, hence the check on end.
  // By then *out may hold the leading digits, such as 12 for 12:30, so it counts only when the
  // result is true.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// An unsigned number with an optional base prefix: 0x, 0o, 0b, or a leading
// 0 for octal.
bool ParseUnsigned(std::string_view text, uint64_t* out) {
  if (text.size() >= 2 && text[0] == '0') {
    switch (text[1]) {
      case 'x':
      case 'X': return ParseDigits(text.substr(2), 16, out);
      case 'o':
      case 'O': return ParseDigits(text.substr(2), 8, out);
      case 'b':
      case 'B': return ParseDigits(text.substr(2), 2, out);
      // 017 is octal 17, which is 15. 09 fails on the 9 and is not retried as decimal;
      // ResolvePlain then reads it as the float 9.
      default: return ParseDigits(text.substr(1), 8, out);
    }
  }
  return ParseDigits(text, 10, out);
}

// A signed number with an optional sign and base prefix.
bool ParseSigned(std::string_view text, int64_t* out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  if (!ParseUnsigned(text, &magnitude)) return false;
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (negative) {
    // The negative range reaches one further: 9223372036854775808 fits after a minus but not
    // without one. That magnitude has no positive int64_t to negate, so it maps straight to the
    // minimum.
    if (magnitude > kMax + 1) return false;
    *out = magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > kMax) return false;
    *out = static_cast<int64_t>(magnitude);
  }
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool LooksLikeFloat(std::string_view s) {
  // The shape is checked before ParseFloat because from_chars would also accept words such as inf,
  // and -inf without the dot must stay a string.
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// Converts a text that LooksLikeFloat. A value beyond the double range is no
// number (the text stays a string); one too small for it is zero.
bool ParseFloat(std::string_view s, double* out) {
  bool negative = false;
  // from_chars refuses a leading plus, so the sign is taken off here and applied again at the end.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Overflow and underflow share this error code, and value is not set. A minus after the e is
  // taken as underflow: 1e-400 gives 0, while 1e400 is refused.
  if (ec == std::errc::result_out_of_range) {
    size_t e = s.find_first_of("eE");
    if (e == std::string_view::npos || e + 1 >= s.size() || s[e + 1] != '-') return false;
    value = 0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return false;
  }
  *out = negative ? -value : value;
  return true;
}

// Reads at most `max` digits from *i and moves *i past them, even when there are fewer than `min`
// and the result is false. A surplus digit stays behind for the next check to refuse: 20245-1-1
// leaves the 5 where a dash is expected.
bool ParseFixedDigits(std::string_view s, size_t* i, size_t min, size_t max, int* out) {
  size_t start = *i;
  int value = 0;
  while (*i < s.size() && *i - start < max && IsDigit(s[*i])) {
    value = value * 10 + (s[*i] - '0');
    ++*i;
  }
  *out = value;
  return *i - start >= min;
}

bool Expect(std::string_view s, size_t* i, char c) {
  if (*i < s.size() && s[*i] == c) {
    ++*i;
    return true;
  }
  return false;
}

// `month` must be 1 to 12, as it indexes the table. By the leap rule February has 29 days in 2000
// and 28 in 1900.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The time-stamp forms the parser recognises: a date (2024-5-1), a date and
// time with a zone after 'T' or 't' (2024-05-01T12:00:00.5+02:00), or a date
// and time without a zone after one space (2024-05-01 12:00:00).
bool LooksLikeTimestamp(std::string_view s) {
  size_t i = 0;
  int year, month, day;
  if (!ParseFixedDigits(s, &i, 4, 4, &year) || !Expect(s, &i, '-')) return false;
  if (!ParseFixedDigits(s, &i, 1, 2, &month) || !Expect(s, &i, '-')) return false;
  if (!ParseFixedDigits(s, &i, 1, 2, &day)) return false;
  // The month is tested before DaysInMonth uses it as an index. 2024-02-30 ends here, as that
  // February has 29 days.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  if (i == s.size()) return true;
  bool zoned;
  if (s[i] == 'T' || s[i] == 't') {
    zoned = true;
  } else if (s[i] == ' ') {
    zoned = false;
  } else {
    return false;
  }
  ++i;
  int hour, minute, second;
  if (!ParseFixedDigits(s, &i, 1, 2, &hour) || !Expect(s, &i, ':')) return false;
  if (!ParseFixedDigits(s, &i, 1, 2, &minute) || !Expect(s, &i, ':')) return false;
  if (!ParseFixedDigits(s, &i, 1, 2, &second)) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  // A dot with no digit after it is not consumed, so the checks below refuse 12:00:00. for its
  // trailing dot.
  if (i + 1 < s.size() && s[i] == '.' && IsDigit(s[i + 1])) {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  if (!zoned) return i == s.size();
  if (Expect(s, &i, 'Z')) return i == s.size();
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    ++i;
    int zone_hour, zone_minute;
    if (!ParseFixedDigits(s, &i, 2, 2, &zone_hour) || !Expect(s, &i, ':')) return false;
    if (!ParseFixedDigits(s, &i, 2, 2, &zone_minute)) return false;
    return i == s.size() && zone_hour < 24 && zone_minute < 60;
  }
  // A 'T' form without a zone ends here, so 2024-05-01T12:00:00 is no time stamp.
  return false;
}

// Resolves a plain scalar's text. Time stamps are only considered when
// `timestamps` is true.
Scalar ResolvePlain(std::string_view text, bool timestamps) {
  Scalar s;
  s.type = Scalar::kString;
  s.tag = kStrTag;
  char hint = Hint(text);
  if (hint == 0) return s;
  for (const Word& word : kWords) {
    if (word.text == text) {
      s.type = word.type;
      s.boolean = word.boolean;
      s.number = word.number;
      s.tag = word.type == Scalar::kNull ? kNullTag : word.type == Scalar::kBool ? kBoolTag : kFloatTag;
      return s;
    }
  }
  if (IsNaNWord(text)) {
    s.type = Scalar::kFloat;
    s.tag = kFloatTag;
    s.number = std::numeric_limits<double>::quiet_NaN();
    return s;
  }
  // Underscores are not dropped on this path: .5_0 stays a string, while 0.5_0 goes through the
  // digit path below and is 0.5.
  if (hint == '.') {
    if (LooksLikeFloat(text) && ParseFloat(text, &s.number)) {
      s.type = Scalar::kFloat;
      s.tag = kFloatTag;
    }
    return s;
  }
  if (hint == 'D' || hint == 'S') {
    if (timestamps && LooksLikeTimestamp(text)) {
      s.tag = kTimestampTag;
      return s;
    }
    std::string plain;
    plain.reserve(text.size());
    for (char c : text) {
      if (c != '_') plain += c;
    }
    // The order sets the type: int64 first, then uint64, then float. 9223372036854775808 becomes
    // kUint, but with a sign in front ParseUnsigned refuses it, so +9223372036854775808 becomes a
    // float.
    if (ParseSigned(plain, &s.integer)) {
      s.type = Scalar::kInt;
      s.tag = kIntTag;
      return s;
    }
    if (ParseUnsigned(plain, &s.unsigned_integer)) {
      s.type = Scalar::kUint;
      s.tag = kIntTag;
      return s;
    }
    if (LooksLikeFloat(plain) && ParseFloat(plain, &s.number)) {
      s.type = Scalar::kFloat;
      s.tag = kFloatTag;
      return s;
    }
  }
  return s;
}

}  // namespace

std::string ShortTag(std::string_view tag) {
  if (tag.starts_with(kLongPrefix)) {
    return "!!" + std::string(tag.substr(kLongPrefix.size()));
  }
  return std::string(tag);
}

std::string_view ResolvePlainTag(std::string_view text) {
  // The merge key is known only here; ResolveScalar gives an untagged << the tag !!str.
  if (text == "<<") return kMergeTag;
  return ResolvePlain(text, true).tag;
}

base::Error ResolveScalar(const Node& node, Scalar* out) {
  std::string tag = ShortTag(node.tag);
  bool untagged = tag.empty() || tag == "!";
  *out = Scalar();
  out->tag = kStrTag;
  // The "!" tag alone does not force a string: a plain 12 tagged "!" still resolves to an integer.
  if (tag == kStrTag || (untagged && node.IsQuotedOrBlock())) return base::Error();
  // The text is not looked at, so !!null accepts whatever stands there.
  if (tag == kNullTag) {
    out->type = Scalar::kNull;
    out->tag = kNullTag;
    return base::Error();
  }
  bool resolvable = untagged || tag == kBoolTag || tag == kIntTag || tag == kFloatTag || tag == kTimestampTag;
  if (!resolvable) {
    // A tag of the document's own, such as "!port": the text as it stands.
    return base::Error();
  }
  Scalar resolved = ResolvePlain(node.value, untagged || tag == kTimestampTag);
  // Tags are compared rather than types, because kInt and kUint share !!int and a time stamp has
  // the type kString.
  if (untagged || resolved.tag == tag) {
    *out = resolved;
    return base::Error();
  }
  // An integer text never resolves to !!float by itself, so it is converted here. Magnitudes above
  // 2^53 may be rounded.
  if (tag == kFloatTag && resolved.type == Scalar::kInt) {
    out->type = Scalar::kFloat;
    out->tag = kFloatTag;
    out->number = static_cast<double>(resolved.integer);
    return base::Error();
  }
  if (tag == kFloatTag && resolved.type == Scalar::kUint) {
    out->type = Scalar::kFloat;
    out->tag = kFloatTag;
    out->number = static_cast<double>(resolved.unsigned_integer);
    return base::Error();
  }
  // On failure *out remains an empty string scalar with the tag !!str; nothing of `resolved`
  // reaches it.
  return base::Errorf("cannot read {} as {}", base::Quote(node.value), tag);
}

}  // namespace yaml

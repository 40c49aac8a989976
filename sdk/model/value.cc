#include "sdk/model/value.h"

#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "sdk/model/number_text.h"

namespace model {

namespace {

const std::vector<Value>& emptyList() {
  static const std::vector<Value>* const list = new std::vector<Value>;
  return *list;
}

// Days since 1970-01-01 to a proleptic Gregorian date, after Howard
// Hinnant's civil_from_days.
void civilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = *month <= 2 ? y + 1 : y;
}

char* putDigits(char* p, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

// RFC 3339 in UTC with the fraction trimmed, the same text as
// base::Time::RFC3339 but without a temporary string.
void appendInstant(std::string& out, base::Time t) {
  if (t.IsZero()) {
    out += "0001-01-01T00:00:00Z";
    return;
  }
  constexpr int64_t kNanosPerSecond = 1000000000;
  int64_t ns = t.UnixNanos();
  int64_t secs = ns / kNanosPerSecond;
  int64_t nanos = ns % kNanosPerSecond;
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
  civilFromDays(days, &year, &month, &day);

  // Instants held in 64 bits of nanoseconds lie between the years 1677 and
  // 2262, so the year always has four digits.
  char buf[40];
  char* p = putDigits(buf, static_cast<uint64_t>(year), 4);
  *p++ = '-';
  p = putDigits(p, month, 2);
  *p++ = '-';
  p = putDigits(p, day, 2);
  *p++ = 'T';
  p = putDigits(p, static_cast<uint64_t>(sod / 3600), 2);
  *p++ = ':';
  p = putDigits(p, static_cast<uint64_t>(sod / 60 % 60), 2);
  *p++ = ':';
  p = putDigits(p, static_cast<uint64_t>(sod % 60), 2);
  if (nanos != 0) {
    *p++ = '.';
    char* frac = p;
    p = putDigits(p, static_cast<uint64_t>(nanos), 9);
    while (p > frac && p[-1] == '0') --p;
  }
  *p++ = 'Z';
  out.append(buf, p);
}

}  // namespace

Value Text(std::string s) {
  Value v;
  v.typ_ = TypeString;
  v.s_ = std::move(s);
  return v;
}

Value Number(double f) {
  Value v;
  v.typ_ = TypeNumber;
  v.n_ = std::bit_cast<uint64_t>(f);
  return v;
}

Value Bool(bool b) {
  Value v;
  v.typ_ = TypeBool;
  v.n_ = b ? 1 : 0;
  return v;
}

Value Timestamp(base::Time t) {
  Value v;
  v.typ_ = TypeTime;
  v.n_ = static_cast<uint64_t>(t.UnixNanos());
  return v;
}

Value ListOf(std::vector<Value> values) {
  Value v;
  v.typ_ = TypeList;
  v.list_ = std::make_shared<const std::vector<Value>>(std::move(values));
  return v;
}

double Value::Num() const { return typ_ == TypeNumber ? std::bit_cast<double>(n_) : 0; }

base::Time Value::Time() const {
  if (typ_ != TypeTime) return base::Time();
  return base::Time::FromUnixNanos(static_cast<int64_t>(n_));
}

const std::vector<Value>& Value::List() const { return list_ ? *list_ : emptyList(); }

Value Value::In(const model::Unit& u) const {
  if (typ_ != TypeNumber) return *this;
  int index = u.Index();
  if (index < 0) return *this;
  Value v = *this;
  v.unit_ = static_cast<uint8_t>(index);
  return v;
}

bool Value::Equal(const Value& w) const {
  if (typ_ != w.typ_ || s_ != w.s_ || unit_ != w.unit_) return false;
  if (typ_ == TypeNumber) return Num() == w.Num();
  if (n_ != w.n_) return false;
  const std::vector<Value>& a = List();
  const std::vector<Value>& b = w.List();
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i].Equal(b[i])) return false;
  }
  return true;
}

void Value::Append(std::string& buf) const {
  switch (typ_) {
    case TypeString:
      buf += s_;
      return;
    case TypeNumber:
      internal::appendNumber(buf, Num());
      return;
    case TypeBool:
      buf += n_ == 1 ? "true" : "false";
      return;
    case TypeTime:
      appendInstant(buf, Time());
      return;
    case TypeList: {
      buf += '[';
      bool first = true;
      for (const Value& item : List()) {
        if (!first) buf += ", ";
        first = false;
        item.Append(buf);
      }
      buf += ']';
      return;
    }
    case TypeNone:
      return;
  }
}

std::string Value::String() const {
  if (typ_ == TypeString) return s_;
  std::string out;
  Append(out);
  return out;
}

std::ostream& operator<<(std::ostream& os, const Value& v) { return os << v.String(); }

}  // namespace model

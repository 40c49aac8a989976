// Value: a small immutable tagged attribute value.
//
// A value is text, a number (optionally tagged with a Unit), a boolean, an
// instant or a list of values; the zero Value has TypeNone. It is a fixed
// record of three machine words (type code and unit index, a 64-bit payload
// shared by numbers, booleans, instants and lists, and a shared text), so
// attribute maps copy cheaply and an attribute of a large world stays small;
// the text or list behind a value is shared by all its copies and never
// changes. A null list and an empty list behave alike.
//
//   model::Value brokers = model::Number(3).In(model::Unit("count"));
//   brokers.String();  // "3"
//
// The type codes, the unit table and the text form feed the change tracker's
// digests and the protocol, so none of them may change.
#ifndef TELDRIX_SDK_MODEL_VALUE_H_
#define TELDRIX_SDK_MODEL_VALUE_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/time.h"
#include "sdk/model/shared_text.h"
#include "sdk/model/unit.h"

namespace model {

// The type code of a Value.
enum Type : uint8_t {
  TypeNone = 0,    // the zero Value
  TypeString = 1,  // text
  TypeNumber = 2,  // IEEE 754 double, with a unit index
  TypeBool = 3,    // 1 for true, 0 for false
  TypeTime = 4,    // signed nanoseconds since 1970-01-01T00:00:00Z
  TypeList = 5,    // a shared list of values
};

class Value {
 public:
  // TypeNone.
  Value() = default;
  Value(const Value& v) noexcept : typ_(v.typ_), unit_(v.unit_), n_(v.n_), s_(v.s_) {
    if (typ_ == TypeList) retainList();
  }
  Value(Value&& v) noexcept
      : typ_(std::exchange(v.typ_, TypeNone)), unit_(v.unit_), n_(std::exchange(v.n_, 0)), s_(std::move(v.s_)) {}
  Value& operator=(Value v) noexcept {
    std::swap(typ_, v.typ_);
    std::swap(unit_, v.unit_);
    std::swap(n_, v.n_);
    std::swap(s_, v.s_);
    return *this;
  }
  ~Value() {
    if (typ_ == TypeList) releaseList();
  }

  model::Type Type() const { return typ_; }
  // The text of a text value; "" for every other type.
  const std::string& Str() const { return s_.str(); }
  // The number of a number value; 0 for every other type.
  double Num() const;
  // True only for a boolean true (a number 1 answers false).
  bool Bool() const { return typ_ == TypeBool && n_ == 1; }
  // The instant of a time value, in UTC; the zero instant for other types.
  base::Time Time() const;
  // The elements of a list value; empty for other types and the null list.
  const std::vector<Value>& List() const;
  // The unit a number was tagged with; the empty unit when untagged.
  const model::Unit& Unit() const { return model::Unit::FromIndex(unit_); }
  // The unit's position in the unit table (0 when untagged).
  uint8_t UnitIndex() const { return unit_; }

  // A copy of a number tagged with `u`. Values of other types, and unknown
  // unit names, give an unchanged copy; the empty unit removes a tag. The
  // number itself is never scaled.
  Value In(const model::Unit& u) const;

  // Same type, text, unit and payload. Numbers compare as doubles: NaN is
  // unequal to itself and 0 equals -0. Lists compare element by element.
  bool Equal(const Value& w) const;
  friend bool operator==(const Value& a, const Value& b) { return a.Equal(b); }

  // The text form:
  //   text     the text itself, unquoted
  //   number   shortest round-trip digits in the %g style (1e+06, 0.0001,
  //            NaN, +Inf, -Inf, -0); the unit is not printed
  //   boolean  true or false
  //   instant  RFC 3339 in UTC with the fraction trimmed of trailing zeros
  //            (2024-05-01T12:00:00.5Z); the zero instant prints as
  //            0001-01-01T00:00:00Z
  //   list     [a, 1, true], nested lists nested, [] when empty
  //   none     nothing
  std::string String() const;
  // Appends the text form to `buf`. Nothing is allocated beyond growing
  // `buf`, so one reserved buffer serves any number of values.
  void Append(std::string& buf) const;

  friend Value Text(std::string s);
  friend Value Number(double f);
  friend Value Timestamp(base::Time t);
  friend Value ListOf(std::vector<Value> values);
  friend Value Bool(bool b);

 private:
  // The elements of a list value and how many values share them; a list
  // value's payload is the address of one (0 for the null list).
  struct listRep;
  const listRep* list() const;
  void retainList() const;
  void releaseList();

  model::Type typ_ = TypeNone;
  uint8_t unit_ = 0;
  uint64_t n_ = 0;
  internal::SharedText s_;
};

Value Text(std::string s);
Value Number(double f);
Value Bool(bool b);
// Stores the instant as nanoseconds since the Unix epoch. The zero instant
// keeps its own code, so Time() gives it back as the zero instant.
Value Timestamp(base::Time t);
Value ListOf(std::vector<Value> values);

std::ostream& operator<<(std::ostream& os, const Value& v);

}  // namespace model

template <>
struct fmt::formatter<model::Value> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const model::Value& v, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(v.String(), ctx);
  }
};

#endif  // TELDRIX_SDK_MODEL_VALUE_H_

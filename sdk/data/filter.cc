/*
 * Decides whether an entity passes a filter. Filter::Match checks its conditions in turn and stops
 * at the first that fails; an empty list sets no condition. Attribute predicates go to
 * Predicate::Match, which settles missing values and lists, and then to test, which compares a
 * single value as a number where it can and as text otherwise.
 */
#include "sdk/data/filter.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "sdk/units/units.h"

namespace data {

namespace {

// The operators that compare; "~" and "has" are handled before comparing.
enum class Compare { kLess, kEqual, kGreater, kNotEqual, kLessEqual, kGreaterEqual, kNone };

Compare compareOf(const Op& op) {
  const std::string& s = op.str();
  if (s == "<") return Compare::kLess;
  if (s == "=") return Compare::kEqual;
  if (s == ">") return Compare::kGreater;
  if (s == "!=") return Compare::kNotEqual;
  if (s == "<=") return Compare::kLessEqual;
  if (s == ">=") return Compare::kGreaterEqual;
  return Compare::kNone;
}

bool holds(Compare c, int cmp) {
  switch (c) {
    case Compare::kLess: return cmp < 0;
    case Compare::kEqual: return cmp == 0;
    case Compare::kGreater: return cmp > 0;
    case Compare::kNotEqual: return cmp != 0;
    case Compare::kLessEqual: return cmp <= 0;
    case Compare::kGreaterEqual: return cmp >= 0;
    case Compare::kNone: return false;
  }
  return false;
}

// The text a predicate sees of a value: a text value's text, otherwise its
// text form.
std::string textOf(const model::Value& v) {
  if (v.Type() == model::TypeString) return v.Str();
  std::string out;
  v.Append(out);
  return out;
}

template <typename T>
bool contains(const std::vector<T>& list, const T& x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

}  // namespace

bool Predicate::test(const data::Op& op, const model::Value& v) const {
  if (op == "~") {
    std::string needle = internal::lowerCase(Value);
    return internal::lowerCase(textOf(v)).find(needle) != std::string::npos;
  }
  Compare c = compareOf(op);
  // An unknown operator matches nothing.
  if (c == Compare::kNone) return false;
  double operand = 0;
  // The operand is read in the value's own unit. If it does not parse, the comparison falls
  // through to text.
  if (v.Type() == model::TypeNumber && units::Parse(Value, v.Unit(), &operand)) {
    double n = v.Num();
    // NaN is neither less nor greater, so without this line it would count as equal to everything.
    if (std::isnan(n) || std::isnan(operand)) return c == Compare::kNotEqual;
    return holds(c, n < operand ? -1 : n > operand ? 1 : 0);
  }
  // Text compares character by character, so "10" comes before "9".
  int cmp = textOf(v).compare(Value);
  return holds(c, cmp < 0 ? -1 : cmp > 0 ? 1 : 0);
}

bool Predicate::Match(const model::Entity& e) const {
  auto it = e.Attrs.find(Key);
  const model::Value* attr = it != e.Attrs.end() ? &it->second : nullptr;
  model::Value name;
  // An attribute called "name" takes precedence over the entity's own name.
  if (attr == nullptr && Key == "name") {
    name = model::Text(e.Name);
    attr = &name;
  }
  if (Op == "has") return attr != nullptr;
  // A missing attribute differs from every operand, and satisfies no other comparison.
  if (attr == nullptr) return Op == "!=";
  if (attr->Type() != model::TypeList) return test(Op, *attr);
  const std::vector<model::Value>& list = attr->List();
  if (Op == "!=") {
    // "Not equal" on a list means that no element equals the operand, not
    // that some element differs from it.
    static const data::Op kEqual("=");
    return std::none_of(list.begin(), list.end(), [&](const model::Value& v) { return test(kEqual, v); });
  }
  // One matching element is enough, so an empty list fails here but passes "!=" above.
  return std::any_of(list.begin(), list.end(), [&](const model::Value& v) { return test(Op, v); });
}

bool Filter::IsZero() const {
  return Kinds.empty() && Sources.empty() && Statuses.empty() && Metrics.empty() && SameAs.empty() && Tags.empty() &&
         Attrs.empty();
}

bool Filter::Match(const model::Entity& e) const {
  if (!Kinds.empty() && !contains(Kinds, e.Kind)) return false;
  if (!Sources.empty() && !contains(Sources, e.Source)) return false;
  // The lowest listed level is a floor: with levels 1 and 3 listed, 2 passes as well.
  if (!Statuses.empty() && e.Status.Level < *std::min_element(Statuses.begin(), Statuses.end())) {
    return false;
  }
  if (!Metrics.empty()) {
    // Without the callback no metric can be confirmed, so nothing matches.
    if (!Offers) return false;
    bool offered = std::any_of(Metrics.begin(), Metrics.end(), [&](const std::string& m) { return Offers(e, m); });
    if (!offered) return false;
  }
  if (!SameAs.empty()) {
    bool same = std::any_of(SameAs.begin(), SameAs.end(),
                            [&](const model::EntityRef& ref) { return e.Ref == ref || (Linked && Linked(e, ref)); });
    if (!same) return false;
  }
  for (const std::string& tag : Tags) {
    // Unlike kinds and sources, where one match is enough, every listed tag must be present.
    if (!contains(e.Tags, tag)) return false;
  }
  for (const Predicate& p : Attrs) {
    if (!p.Match(e)) return false;
  }
  return true;
}

}  // namespace data

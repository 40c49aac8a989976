// Entity filters: which entities a series query or a view is about.
//
//   data::Filter f;
//   f.Kinds = {model::Kind("kafka/topic")};
//   f.Statuses = {model::StatusWarn};
//   f.Attrs = {{"lag", data::Op(">="), "1000"}};
//   f.Match(entity);   // kafka topics at warn or worse with a lag of 1000+
//   f.String();        // kind:kafka/topic status:warn lag>=1000
//
// Filters and predicates are plain values; they have no lock and may be copied
// freely. Nothing here fails: an unknown operator or a missing callback makes
// a condition fail instead.
#ifndef TELDRIX_SDK_DATA_FILTER_H_
#define TELDRIX_SDK_DATA_FILTER_H_

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/model/entity.h"
#include "sdk/model/entity_ref.h"
#include "sdk/model/status.h"
#include "sdk/model/value.h"
#include "sdk/model/vocab.h"

namespace data {

// A predicate operator. The operators with a meaning are "=", "!=", "<", ">",
// "<=", ">=", "~" (contains, ignoring case) and "has" (the attribute exists);
// any other text is kept and printed, but never matches.
class Op {
 public:
  Op() = default;
  explicit Op(std::string text) : text_(std::move(text)) {}
  explicit Op(std::string_view text) : text_(text) {}
  explicit Op(const char* text) : text_(text) {}

  const std::string& str() const { return text_; }

  friend bool operator==(const Op&, const Op&) = default;
  friend bool operator==(const Op& a, std::string_view b) { return a.text_ == b; }
  friend std::ostream& operator<<(std::ostream& os, const Op& op) { return os << op.text_; }

 private:
  std::string text_;
};

// A condition on one attribute of an entity.
//
// The operand is compared as a number when the attribute is a number and the
// operand reads as a quantity in the attribute's unit (units::Parse: with a
// value in bytes, "5GiB" is 5368709120); NaN on either side satisfies only
// "!=". Otherwise the attribute's text form and the operand are compared byte
// by byte. "~" tests whether the operand occurs in the attribute's text form,
// both lower-cased with the full Unicode case mapping; the empty operand
// occurs everywhere.
//
// A list attribute matches when any element does, except for "!=", which
// matches when no element equals the operand: [1, 2] does not match != 2.
// A missing attribute matches "!=" only. The key "name" falls back to the
// entity's display name when no attribute has that name.
struct Predicate {
  std::string Key;
  data::Op Op;
  std::string Value;  // as the user wrote it; not used by "has"

  bool Match(const model::Entity& e) const;

  friend bool operator==(const Predicate&, const Predicate&) = default;

 private:
  // Compares one value (not a list) with the operand under `op`.
  bool test(const data::Op& op, const model::Value& v) const;
};

// Does the entity offer the named metric.
using OffersFunc = std::function<bool(const model::Entity& e, const std::string& metric)>;
// Is the entity the same as, or linked to, the reference.
using LinkedFunc = std::function<bool(const model::Entity& e, const model::EntityRef& ref)>;

// Every list may be empty, and an empty list places no condition; a filter
// whose lists are all empty matches every entity.
struct Filter {
  std::vector<model::Kind> Kinds;            // the entity's kind is one of them
  std::vector<model::ModuleID> Sources;      // the entity's source is one of them
  std::vector<model::StatusLevel> Statuses;  // status at least the lowest listed
  std::vector<std::string> Metrics;          // Offers is true for one of them
  std::vector<model::EntityRef> SameAs;      // the entity is, or is linked to, one
  std::vector<std::string> Tags;             // the entity carries all of them
  std::vector<Predicate> Attrs;              // every predicate matches

  // Supplied by the filter's user; neither is part of the text form or of the
  // protocol. Without Offers, a Metrics condition rejects every entity;
  // without Linked, SameAs compares references only.
  OffersFunc Offers;
  LinkedFunc Linked;

  // True when all seven lists are empty, whatever the callbacks.
  bool IsZero() const;

  // Checks kinds, sources, statuses, metrics, identity, tags and predicates
  // in that order and stops at the first that fails, so the callbacks run
  // only as far as needed and in list order.
  bool Match(const model::Entity& e) const;

  // The one-line text form, terms in the order of the fields:
  //   kind:host,kafka/topic source:prod status:warn metric:kafka.lag
  //   same_as:prod/host/a #tag key=value lag>=1000 has:owner
  // References, tags and operands are double-quoted, with backslash escapes,
  // when they are empty, begin with one of "!=<>~, are not valid UTF-8, or
  // hold white space, '"' or a character that is not printable. Kinds,
  // sources, metric names and keys are written unchanged. A zero filter
  // prints as the empty text.
  std::string String() const;
};

std::ostream& operator<<(std::ostream& os, const Filter& f);

namespace internal {

// The text unchanged, or in double quotes with escapes when it could not be
// read back as one term of a filter's text form.
std::string quote(std::string_view text);
void appendQuoted(std::string& out, std::string_view text);

// The full Unicode lower-case mapping of `text` (root locale). Bytes that are
// not valid UTF-8 are kept as they are.
std::string lowerCase(std::string_view text);

}  // namespace internal
}  // namespace data

#endif  // TELDRIX_SDK_DATA_FILTER_H_

// Entity filters with the texts users give them: kinds, tags, references and
// predicate operands (quantities with unit suffixes included). Whatever the
// texts, the text form quotes what it must and every quoted text reads back,
// the operators keep their relations to one another ("!=" is the opposite of
// "=", "<=" is "<" or "="), and Match agrees with the conditions one by one.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/unquote.h"
#include "sdk/data/filter.h"
#include "sdk/model/entity.h"
#include "sdk/model/value.h"

namespace {

std::string text(FuzzedDataProvider& in) { return in.ConsumeRandomLengthString(24); }

// Draws one of five cases at the top level but one of the first four inside a list: at depth 1 the
// range ends at 3, so the list case is out of reach and the recursion stops there.
model::Value value(FuzzedDataProvider& in, int depth = 0) {
  switch (in.ConsumeIntegralInRange<int>(0, depth < 1 ? 4 : 3)) {
    case 0: return model::Text(text(in));
    case 1: return model::Number(in.ConsumeFloatingPoint<double>());
    case 2:
      return model::Number(in.ConsumeIntegralInRange<int>(-5, 5))
          .In(model::Unit::FromIndex(in.ConsumeIntegralInRange<size_t>(0, model::Unit::kCount - 1)));
    case 3: return model::Bool(in.ConsumeBool());
    default: {
      std::vector<model::Value> list;
      for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) list.push_back(value(in, depth + 1));
      return model::ListOf(std::move(list));
    }
  }
}

const char* const kKeys[] = {"a", "b", "name", "list"};
// checkOperators names its results by position in this table, so the order must stay: m[0] is "="
// and m[8] is "==". Index 6, "~", is not read there.
const char* const kOps[] = {"=", "!=", "<", ">", "<=", ">=", "~", "has", "=="};

void checkQuoted(const std::string& t) {
  std::string q = data::internal::quote(t);
  // Text that comes back unchanged was judged to need no quotes. That is accepted only if it does
  // not begin with a quote or an operator character: =5 must be quoted, while a=5 may stay bare.
  // The empty test comes first because front() needs a character.
  if (q == t) {
    FUZZ_CHECK(!t.empty() && std::string_view("\"!=<>~").find(t.front()) == std::string_view::npos, t);
    return;
  }
  std::optional<std::string> back = fuzz::Unquote(q);
  FUZZ_CHECK(back && *back == t, "quoted as " + q);
}

bool matches(const data::Predicate& p, std::string_view op, const model::Entity& e) {
  data::Predicate q = p;
  q.Op = data::Op(op);
  return q.Match(e);
}

void checkOperators(const data::Predicate& p, const model::Entity& e) {
  bool m[std::size(kOps)];
  for (size_t i = 0; i < std::size(kOps); ++i) m[i] = matches(p, kOps[i], e);
  const bool eq = m[0], ne = m[1], lt = m[2], gt = m[3], le = m[4], ge = m[5], has = m[7], eqeq = m[8];
  const std::string what = p.Key + " " + p.Value;
  // This holds for a missing attribute too: eq is then false, so "!=" must match.
  FUZZ_CHECK(ne == !eq, what);
  FUZZ_CHECK(le == (lt || eq), what);
  FUZZ_CHECK(ge == (gt || eq), what);
  // "==" stands for an unknown operator, which must match nothing.
  FUZZ_CHECK(!eqeq, what);
  auto attr = e.Attrs.find(p.Key);
  // "name" counts as present even when Attrs has no such key.
  const bool present = attr != e.Attrs.end() || p.Key == "name";
  FUZZ_CHECK(has == present, what);
  if (!present) FUZZ_CHECK(!eq && !lt && !gt, what);
  // A single value may satisfy none of the three, hence at most one and not exactly one; lists are
  // exempt. If attr is end() here, the key is "name", and the || keeps the iterator from being
  // dereferenced.
  if (present && (attr == e.Attrs.end() || attr->second.Type() != model::TypeList)) {
    FUZZ_CHECK(int(lt) + int(eq) + int(gt) <= 1, what);
  }
  // The empty operand occurs in every text, but an empty list has no
  // element to hold it.
  const bool empty_list =
      attr != e.Attrs.end() && attr->second.Type() == model::TypeList && attr->second.List().empty();
  if (p.Value.empty()) FUZZ_CHECK(matches(p, "~", e) == (present && !empty_list), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);

  // The order of the draws decides what each input byte means; moving one makes saved inputs
  // describe different cases.
  model::Entity e;
  e.Kind = model::Kind(text(in));
  e.Source = model::ModuleID(text(in));
  e.Ref = model::EntityRef(text(in));
  e.Name = text(in);
  e.Status.Level = model::StatusLevel(in.ConsumeIntegralInRange<int>(0, 4));
  for (int n = in.ConsumeIntegralInRange<int>(0, 2); n > 0; --n) e.Tags.push_back(text(in));
  for (const char* key : kKeys) {
    if (in.ConsumeBool()) e.Attrs[key] = value(in);
  }

  data::Filter f;
  for (int n = in.ConsumeIntegralInRange<int>(0, 2); n > 0; --n) f.Kinds.emplace_back(text(in));
  for (int n = in.ConsumeIntegralInRange<int>(0, 1); n > 0; --n) f.Sources.emplace_back(text(in));
  for (int n = in.ConsumeIntegralInRange<int>(0, 2); n > 0; --n) {
    f.Statuses.push_back(model::StatusLevel(in.ConsumeIntegralInRange<int>(0, 4)));
  }
  for (int n = in.ConsumeIntegralInRange<int>(0, 1); n > 0; --n) f.SameAs.emplace_back(text(in));
  for (int n = in.ConsumeIntegralInRange<int>(0, 2); n > 0; --n) f.Tags.push_back(text(in));
  for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) {
    data::Predicate p;
    // Known keys are mixed in because free text would seldom name an attribute of the entity.
    p.Key = in.ConsumeBool() ? kKeys[in.ConsumeIntegralInRange<size_t>(0, std::size(kKeys) - 1)] : text(in);
    p.Op = data::Op(in.ConsumeBool() ? kOps[in.ConsumeIntegralInRange<size_t>(0, std::size(kOps) - 1)] : text(in));
    p.Value = text(in);
    f.Attrs.push_back(std::move(p));
  }

  // The text form.
  FUZZ_CHECK(f.IsZero() == f.String().empty(), f.String());
  for (const std::string& tag : f.Tags) checkQuoted(tag);
  for (const model::EntityRef& ref : f.SameAs) checkQuoted(ref.str());
  for (const data::Predicate& p : f.Attrs) checkQuoted(p.Value);
  if (f.Tags.size() == 1) {
    data::Filter only;
    only.Tags = f.Tags;
    FUZZ_CHECK(only.String() == "#" + data::internal::quote(f.Tags[0]), only.String());
  }

  // Matching, condition by condition.
  for (const data::Predicate& p : f.Attrs) checkOperators(p, e);
  auto among = [](const auto& list, const auto& x) { return std::find(list.begin(), list.end(), x) != list.end(); };
  // Works out the answer apart from Match: an empty list sets no condition, one hit is enough for
  // kinds, sources and references, but each tag and each predicate must hold.
  bool want = true;
  if (!f.Kinds.empty() && !among(f.Kinds, e.Kind)) want = false;
  if (!f.Sources.empty() && !among(f.Sources, e.Source)) want = false;
  // The lowest listed level is a threshold, not a membership test: with levels 3 and 1 listed, an
  // entity at 2 passes and one at 0 does not.
  if (!f.Statuses.empty() && e.Status.Level < *std::min_element(f.Statuses.begin(), f.Statuses.end())) want = false;
  if (!f.SameAs.empty() && !among(f.SameAs, e.Ref)) want = false;
  for (const std::string& tag : f.Tags) want = want && among(e.Tags, tag);
  for (const data::Predicate& p : f.Attrs) want = want && p.Match(e);
  FUZZ_CHECK(f.Match(e) == want, f.String());

  // Metrics need the Offers callback; without it nothing matches.
  f.Metrics = {"m"};
  FUZZ_CHECK(!f.Match(e), f.String());
  int offered = 0;
  // The counter is raised before it is compared, so the callback returns true from its first call
  // on, and the result must again equal want.
  f.Offers = [&offered](const model::Entity&, const std::string&) { return ++offered > 0; };
  FUZZ_CHECK(f.Match(e) == want, f.String());
  return 0;
}

/*
 * Checks the results of predicate matching, whole-filter matching and lower-casing. The predicate
 * tests run tables of key, operator, operand and expected result against one sample entity through
 * a shared checker. The filter tests match the same entity but pass in callbacks that log their
 * arguments, so they can check which callbacks ran and in what order, as well as the result. The
 * expected results depend on the sample's exact values, so changing an attribute means rechecking
 * the rows that use it. A log keeps growing until the test clears it, so a recorder reused for a
 * second phase must be emptied first.
 */
#include "sdk/data/filter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace data {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The sample entity carries kOrders; the other two stand for different entities. The slash in the
// kind is written %2F, which keeps the reference at three parts separated by slashes.
const model::EntityRef kOrders("prod/kafka%2Ftopic/orders");
const model::EntityRef kPayments("prod/kafka%2Ftopic/payments");
const model::EntityRef kHost("infra/host/h1");

// A topic at warn with a few attributes of every type.
model::Entity Orders() {
  // Built afresh on each call, so a test may edit its copy without affecting the others.
  model::Entity e;
  e.Ref = kOrders;
  e.Kind = model::Kind("kafka/topic");
  e.Name = "Orders";
  e.Source = model::ModuleID("prod");
  e.Status = {model::StatusWarn, "lagging"};
  e.Tags = {"team-a", "critical"};
  // The values are picked to be exact in several spellings: kept is 5368709120 bytes (5GiB),
  // segment is 1MiB, and retention is 250ms. The timestamp is 2024-05-01T12:00:00Z. lag has no
  // unit, while version holds digits as text, so the same kind of operand takes the numeric path
  // for one and the text path for the other.
  e.Attrs = {
      {"lag", model::Number(1500)},
      {"kept", model::Number(5.0 * 1024 * 1024 * 1024).In(model::Unit("bytes"))},
      {"segment", model::Number(1048576).In(model::Unit("bytes"))},
      {"retention", model::Number(0.25).In(model::Unit("seconds"))},
      {"members", model::Number(3).In(model::Unit("count"))},
      {"ratio", model::Number(kNaN)},
      {"owner", model::Text("Ünal Straße")},
      {"city", model::Text("İSTANBUL")},
      {"version", model::Text("10")},
      {"internal", model::Bool(false)},
      {"created", model::Timestamp(base::Time::FromUnixNanos(1714564800'000000000))},
      {"replicas", model::ListOf({model::Number(1), model::Number(2)})},
      {"labels", model::ListOf({model::Text("Blue"), model::Text("green")})},
      {"empty", model::ListOf({})},
  };
  return e;
}

// One row of a table: the condition as a user would write it, and whether the entity should match.
struct PredicateCase {
  const char* key;
  const char* op;
  const char* value;
  bool want;
};

// Uses EXPECT rather than ASSERT, so a wrong row does not hide the ones after it. The message
// prints the whole condition because the rows have no names.
void checkPredicates(const model::Entity& e, const std::vector<PredicateCase>& cases) {
  for (const PredicateCase& c : cases) {
    Predicate p{c.key, Op(c.op), c.value};
    EXPECT_EQ(p.Match(e), c.want) << c.key << " " << c.op << " '" << c.value << "'";
  }
}

// The row with 999 tells the two comparisons apart: 1500 > 999 holds for numbers, but as text
// "1500" sorts before "999" because '1' is below '9'. The last three rows use operators without a
// meaning; they fail even though the operand equals the value.
TEST(PredicateTest, ComparesNumbers) {
  checkPredicates(Orders(), {
                                {"lag", "=", "1500", true},
                                {"lag", "=", "1.5e3", true},
                                {"lag", "!=", "1500", false},
                                {"lag", "!=", "1501", true},
                                {"lag", "<", "1501", true},
                                {"lag", "<", "1500", false},
                                {"lag", "<=", "1500", true},
                                {"lag", ">", "999", true},  // as numbers, not as texts
                                {"lag", ">=", "1500", true},
                                {"lag", ">=", "1500.5", false},
                                {"lag", "=", "1.5k", true},  // an untagged number takes any suffix
                                {"lag", "==", "1500", false},
                                {"lag", "", "1500", false},
                                {"lag", "=>", "1500", false},
                            });
}

TEST(PredicateTest, ReadsOperandsInTheValuesUnit) {
  checkPredicates(Orders(), {
                                {"kept", "=", "5GiB", true},
                                {"kept", ">", "4.9GiB", true},
                                {"kept", ">", "5000000000", true},
                                {"kept", "<", "5.1GiB", true},
                                {"segment", "=", "1MiB", true},
                                {"segment", "=", "1024KiB", true},
                                {"retention", "=", "250ms", true},
                                {"retention", "<", "1s", true},
                                {"retention", "<", "250001us", true},
                                {"retention", ">", "3min", false},
                                {"members", "=", "3", true},
                            });
}

// Unlike an unknown operator, an operand that cannot be read as a quantity does not fail the
// condition; it switches the comparison to text. That is why "<" can still hold: "3" is a prefix
// of "3s" and so sorts first, "10" sorts before "9", and the created time differs from "2025" at
// the fourth character, '4' against '5'.
TEST(PredicateTest, FallsBackToTextWhenTheOperandIsNoQuantity) {
  checkPredicates(Orders(), {
                                // "1MB" has no such suffix: "1048576" against "1MB" as text,
                                // and '0' sorts before 'M'.
                                {"segment", "=", "1MB", false},
                                {"segment", "<", "1MB", true},
                                // The wrong family: seconds for a count.
                                {"members", "=", "3s", false},
                                {"members", "<", "3s", true},
                                {"kept", "=", "5 GiB", false},  // no space allowed
                                                                // Texts compare byte by byte, never as numbers.
                                {"version", "<", "9", true},
                                {"version", "=", "10", true},
                                {"version", "=", "10.0", false},
                                {"internal", "=", "false", true},
                                {"internal", "!=", "true", true},
                                {"created", "=", "2024-05-01T12:00:00Z", true},
                                {"created", "<", "2025", true},
                                {"owner", ">", "Ünal", true},
                                {"owner", "=", "ünal straße", false},
                            });
}

// NaN is unequal to everything, itself included, so "<=" cannot be computed as the negation of
// ">": both must fail here. The lag rows put the NaN in the operand instead, where "nan" is read
// as a number in either case. "~" works on the text form, so it does find "nan" in "NaN".
TEST(PredicateTest, NaNSatisfiesOnlyNotEqual) {
  model::Entity e = Orders();
  checkPredicates(e, {
                         {"ratio", "!=", "1", true},
                         {"ratio", "!=", "NaN", true},
                         {"ratio", "=", "1", false},
                         {"ratio", "=", "NaN", false},
                         {"ratio", "<", "1", false},
                         {"ratio", ">", "1", false},
                         {"ratio", "<=", "1", false},
                         {"ratio", ">=", "1", false},
                         {"lag", "=", "nan", false},
                         {"lag", "!=", "nan", true},
                         {"lag", "<", "NaN", false},
                         // A textual operand compares with the text NaN.
                         {"ratio", "=", "NaN!", false},
                         {"ratio", "~", "nan", true},
                     });
}

// Both sides are lower-cased before the search. "STRASSE" becomes "strasse", which does not occur
// in "ünal straße", since ß is not expanded to ss. The T in the timestamp's text is lowered as
// well, so "t12" is found. The last row shows that a missing attribute fails before the rule that
// the empty operand occurs everywhere can apply.
TEST(PredicateTest, ContainsIgnoresCase) {
  checkPredicates(Orders(), {
                                {"owner", "~", "ünal", true},
                                {"owner", "~", "ÜNAL", true},
                                {"owner", "~", "STRASSE", false},  // lower-casing, not folding
                                {"owner", "~", "STRAẞE", true},    // capital sharp s lowers to ß
                                {"owner", "~", "", true},
                                {"owner", "~", "x", false},
                                // İ lowers to i followed by a combining dot, both in the
                                // attribute and in the operand.
                                {"city", "~", "İstanbul", true},
                                {"city", "~", "stanbul", true},
                                {"lag", "~", "50", true},  // the text form of a number
                                {"internal", "~", "FAL", true},
                                {"created", "~", "2024-05-01t12", true},
                                {"missing", "~", "", false},
                            });
}

// "has" asks only whether the key exists, so a NaN and an empty list both count as present.
TEST(PredicateTest, MissingAttributesMatchOnlyNotEqual) {
  checkPredicates(Orders(), {
                                {"missing", "!=", "x", true},
                                {"missing", "=", "x", false},
                                {"missing", "<", "x", false},
                                {"missing", "has", "", false},
                                {"lag", "has", "", true},
                                {"ratio", "has", "", true},
                                {"empty", "has", "", true},
                            });
}

// The fallback makes "name" behave like an attribute that always exists, for "has" as well as for
// comparisons.
TEST(PredicateTest, NameFallsBackToTheDisplayName) {
  model::Entity e = Orders();
  checkPredicates(e, {
                         {"name", "~", "ORD", true},
                         {"name", "=", "Orders", true},
                         {"name", "!=", "Orders", false},
                         {"name", "has", "", true},
                     });
  // An empty display name still counts as present: it compares as the empty text instead of being
  // treated as missing.
  e.Name.clear();
  checkPredicates(e, {
                         {"name", "has", "", true},
                         {"name", "=", "", true},
                     });
  // An attribute called name wins over the display name.
  e = Orders();
  // The display name is still "Orders", so the failing search for "ord" proves that it is not
  // consulted once the attribute exists.
  e.Attrs["name"] = model::Text("other");
  checkPredicates(e, {
                         {"name", "=", "other", true},
                         {"name", "~", "ord", false},
                     });
}

// "!=" is the negation of "some element equals", not "some element differs": for [1, 2] the
// condition != 2 fails although 1 differs from 2. An unknown operator fails for lists too. The
// empty list is not compared through a text form of its own, so even "[]" does not equal it.
TEST(PredicateTest, Lists) {
  checkPredicates(Orders(), {
                                {"replicas", "=", "2", true},
                                {"replicas", "=", "3", false},
                                {"replicas", "!=", "2", false},  // no element may equal it
                                {"replicas", "!=", "3", true},
                                {"replicas", ">", "1", true},
                                {"replicas", "<", "1", false},
                                {"replicas", "<=", "1", true},
                                {"replicas", "~", "2", true},
                                {"replicas", "==", "2", false},
                                {"labels", "~", "BLUE", true},
                                {"labels", "=", "green", true},
                                {"labels", "!=", "Blue", false},
                                {"labels", "!=", "blue", true},
                                // An empty list has no element to match, so only != holds.
                                {"empty", "=", "[]", false},
                                {"empty", "~", "", false},
                                {"empty", "!=", "x", true},
                            });
}

// Records the callbacks' calls.
struct Calls {
  // Arguments in call order, one entry per call, including the calls that answered no.
  std::vector<std::string> offers;
  std::vector<std::string> linked;

  // The returned function holds a pointer to this recorder, so the recorder must stay in place and
  // outlive every filter that carries the function. The list of offered names is copied into it.
  OffersFunc Offers(std::vector<std::string> offered) {
    return [this, offered](const model::Entity&, const std::string& m) {
      offers.push_back(m);
      return std::find(offered.begin(), offered.end(), m) != offered.end();
    };
  }
  // Logs the reference asked about and ignores the entity, so the answer depends on the list given
  // here alone. The pointer rule for Offers holds here as well.
  LinkedFunc Linked(std::vector<model::EntityRef> linked_to) {
    return [this, linked_to](const model::Entity&, const model::EntityRef& ref) {
      linked.push_back(ref.str());
      return std::find(linked_to.begin(), linked_to.end(), ref) != linked_to.end();
    };
  }
};

// Both callbacks would answer no, so a match together with empty logs shows that an empty list
// skips its check instead of asking.
TEST(FilterTest, ZeroFilterMatchesEverything) {
  Calls calls;
  Filter f;
  f.Offers = calls.Offers({});
  f.Linked = calls.Linked({});
  EXPECT_TRUE(f.IsZero());
  EXPECT_TRUE(f.Match(Orders()));
  EXPECT_TRUE(f.Match(model::Entity{}));
  EXPECT_THAT(calls.offers, IsEmpty());
  EXPECT_THAT(calls.linked, IsEmpty());

  // One empty tag is still a condition: what counts is whether the list has elements, not what
  // they hold.
  Filter with_tag;
  with_tag.Tags = {""};
  EXPECT_FALSE(with_tag.IsZero());
}

// Each helper fills a single list, so a failing row points at one condition. Kinds, sources and
// tags are compared whole: "kafka" does not cover "kafka/topic", nor does "production" match
// "prod".
TEST(FilterTest, Conditions) {
  auto kinds = [](std::vector<const char*> ks) {
    Filter f;
    for (const char* k : ks) f.Kinds.emplace_back(k);
    return f;
  };
  auto sources = [](std::vector<const char*> ss) {
    Filter f;
    for (const char* s : ss) f.Sources.emplace_back(s);
    return f;
  };
  auto tags = [](std::vector<std::string> ts) {
    Filter f;
    f.Tags = std::move(ts);
    return f;
  };
  auto attrs = [](std::vector<Predicate> ps) {
    Filter f;
    f.Attrs = std::move(ps);
    return f;
  };
  struct Case {
    const char* name;
    Filter f;
    bool want;
  } cases[] = {
      {"kind listed", kinds({"host", "kafka/topic"}), true},
      {"kind not listed", kinds({"host", "kafka"}), false},
      {"source listed", sources({"dev", "prod"}), true},
      {"source not listed", sources({"production"}), false},
      {"both tags", tags({"critical", "team-a"}), true},
      {"one of two tags", tags({"critical", "team-b"}), false},
      {"tags match exactly", tags({"Critical"}), false},
      {"every predicate", attrs({{"lag", Op(">"), "1000"}, {"name", Op("~"), "ord"}}), true},
      {"one predicate fails", attrs({{"lag", Op(">"), "1000"}, {"name", Op("~"), "pay"}}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.f.Match(Orders()), c.want) << c.name;
}

// StatusCrit is not listed yet passes, because the lowest listed level, warn, is the threshold.
// Warn stands second in the list, so taking the first entry as the threshold would wrongly reject
// warn and crit.
TEST(FilterTest, StatusesAreAThreshold) {
  Filter f;
  f.Statuses = {model::StatusDown, model::StatusWarn};
  struct Case {
    model::StatusLevel level;
    bool want;
  } cases[] = {
      {model::StatusUnknown, false}, {model::StatusOK, false},  {model::StatusWarn, true},
      {model::StatusCrit, true},     {model::StatusDown, true},
  };
  model::Entity e = Orders();
  for (const Case& c : cases) {
    e.Status.Level = c.level;
    EXPECT_EQ(f.Match(e), c.want) << c.level;
  }
}

// The first check runs before Offers is set, so the condition has nobody to ask and rejects the
// entity. With the callback, kafka.lag is refused and kafka.rate accepted, so kafka.kept is never
// asked about.
TEST(FilterTest, MetricsNeedTheOffersCallback) {
  Filter f;
  f.Metrics = {"kafka.lag", "kafka.rate", "kafka.kept"};
  EXPECT_FALSE(f.Match(Orders()));

  Calls calls;
  f.Offers = calls.Offers({"kafka.rate", "kafka.kept"});
  EXPECT_TRUE(f.Match(Orders()));
  EXPECT_THAT(calls.offers, ElementsAre("kafka.lag", "kafka.rate"));  // stops at the first yes

  // Without this the three calls below would be appended to the two already logged.
  calls.offers.clear();
  f.Offers = calls.Offers({"kafka.other"});
  EXPECT_FALSE(f.Match(Orders()));
  EXPECT_THAT(calls.offers, ElementsAre("kafka.lag", "kafka.rate", "kafka.kept"));
}

// kPayments is asked about first and refused, then kHost is accepted; the log has both in list
// order.
TEST(FilterTest, SameAs) {
  Filter f;
  f.SameAs = {kPayments, kHost};
  EXPECT_FALSE(f.Match(Orders()));  // without Linked, only references compare

  Calls calls;
  f.Linked = calls.Linked({kHost});
  EXPECT_TRUE(f.Match(Orders()));
  EXPECT_THAT(calls.linked, ElementsAre(kPayments.str(), kHost.str()));

  // The entity's own reference matches without asking Linked.
  calls.linked.clear();
  f.SameAs = {kOrders, kHost};
  EXPECT_TRUE(f.Match(Orders()));
  EXPECT_THAT(calls.linked, IsEmpty());

  calls.linked.clear();
  // A lone reference that is neither equal nor linked is asked about once, and the entity is
  // rejected.
  f.SameAs = {kPayments};
  EXPECT_FALSE(f.Match(Orders()));
  EXPECT_THAT(calls.linked, ElementsAre(kPayments.str()));
}

// The sample would pass both the metric and the identity condition, so a rejection can come only
// from the condition that each step adds or changes.
TEST(FilterTest, StopsAtTheFirstFailingCondition) {
  Calls calls;
  Filter f;
  f.Metrics = {"kafka.lag"};
  f.SameAs = {kHost};
  f.Offers = calls.Offers({"kafka.lag"});
  f.Linked = calls.Linked({kHost});

  // A kind, source or status that fails keeps both callbacks from running.
  Filter by_kind = f;
  by_kind.Kinds = {model::Kind("host")};
  Filter by_source = f;
  by_source.Sources = {model::ModuleID("dev")};
  Filter by_status = f;
  by_status.Statuses = {model::StatusCrit};
  for (const Filter* g : {&by_kind, &by_source, &by_status}) {
    EXPECT_FALSE(g->Match(Orders()));
  }
  EXPECT_THAT(calls.offers, IsEmpty());
  EXPECT_THAT(calls.linked, IsEmpty());

  // A metric that is not offered keeps Linked from running.
  f.Offers = calls.Offers({});
  EXPECT_FALSE(f.Match(Orders()));
  EXPECT_THAT(calls.offers, ElementsAre("kafka.lag"));
  EXPECT_THAT(calls.linked, IsEmpty());

  // Both run, in order, when everything before them passes; a failing tag
  // after them does not undo the calls but does reject the entity.
  calls.offers.clear();
  // Only the offers log needed clearing, since nothing has called Linked so far.
  f.Offers = calls.Offers({"kafka.lag"});
  f.Tags = {"absent"};
  EXPECT_FALSE(f.Match(Orders()));
  EXPECT_THAT(calls.offers, ElementsAre("kafka.lag"));
  EXPECT_THAT(calls.linked, ElementsAre(kHost.str()));
}

// The first two rows are pure ASCII and take the short path without case tables; the others go
// through ICU. The length in bytes may change either way: İ grows from two bytes to three, the
// Kelvin sign shrinks from three to one. The literals around \xff are split because a hex escape
// would otherwise swallow the B after it.
TEST(LowerCaseTest, FullUnicodeMapping) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"ABC-xyz_09", "abc-xyz_09"},
      {"ÄÖÜ", "äöü"},
      {"İ", "i\u0307"},  // full mapping: two code points
      {"ΟΔΟΣ", "οδος"},  // final sigma
      {"\u212a", "k"},   // the Kelvin sign
      {"ẞ", "ß"},
      {"A\xff"
       "B",
       "a\xff"
       "b"},               // a stray byte stays
      {"Ä\xc3", "ä\xc3"},  // a cut sequence stays
  };
  for (const Case& c : cases) EXPECT_EQ(internal::lowerCase(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace data

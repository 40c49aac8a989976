/*
 * Checks edge validation and the identity of edge keys. The validation tests start from the valid
 * edge that consumes builds, spoil one or more fields and compare both the error text and the
 * sentinels that base::Is finds. The key tests cover field order, byte order and hashing.
 */
#include "sdk/model/edge.h"

#include <unordered_set>

#include <gtest/gtest.h>

#include "sdk/model/errors.h"

namespace model {
namespace {

using internal::errInvalid;
using internal::errRef;
using internal::errTerm;

Edge consumes() {
  Edge e;
  e.From = EntityRef("prod/kafka%2Fgroup/billing");
  e.To = EntityRef("prod/kafka%2Ftopic/orders");
  e.Rel = Relation("kafka/consumes");
  e.Source = ModuleID("prod");
  return e;
}

TEST(EdgeTest, Valid) {
  Edge e = consumes();
  EXPECT_TRUE(e.Validate().ok());
  e.Traffic = Traffic{10, TrafficMessages};
  e.Weight = -1;  // not examined
  EXPECT_TRUE(e.Validate().ok());
}

// All four checked fields are bad, each in its own way, so the joined text shows both that no
// check stops the others and that their order is fixed.
TEST(EdgeTest, ReportsEveryFailureInOrder) {
  Edge e = consumes();
  e.From = EntityRef("a/b");
  e.To = EntityRef("A/b/c");
  e.Rel = Relation("Runs");
  e.Traffic = Traffic{-1, TrafficBytes};
  base::Error err = e.Validate();
  EXPECT_EQ(err.Text(),
            "invalid entity ref \"a/b\": want 3 segments\n"
            "invalid entity ref: bad instance name \"A\"\n"
            "invalid vocabulary term: relation \"Runs\" (want lowercase letters, digits, '-', "
            "'_')\n"
            "invalid traffic: rate -1 is not a rate");
  EXPECT_TRUE(base::Is(err, errRef));
  EXPECT_TRUE(base::Is(err, errTerm));
  // This sentinel comes from the negative traffic rate; the check for a self-edge is not reached
  // when a field fails.
  EXPECT_TRUE(base::Is(err, errInvalid));
  ASSERT_EQ(err.Causes().size(), 4u);
  EXPECT_EQ(err.Causes()[2].Text().substr(0, 23), "invalid vocabulary term");
}

// A lone failure must not pick up the sentinels of checks that passed.
TEST(EdgeTest, SingleFailureStandsAlone) {
  Edge e = consumes();
  e.Rel = Relation("a/b/c");
  base::Error err = e.Validate();
  EXPECT_EQ(err.Text(), "invalid vocabulary term: relation \"a/b/c\" has more than one namespace");
  EXPECT_TRUE(base::Is(err, errTerm));
  EXPECT_FALSE(base::Is(err, errInvalid));
}

TEST(EdgeTest, SelfEdge) {
  Edge e = consumes();
  e.To = e.From;
  base::Error err = e.Validate();
  EXPECT_EQ(err.Text(), "invalid edge: prod/kafka%2Fgroup/billing relates to itself");
  EXPECT_TRUE(base::Is(err, errInvalid));

  // Field checks come first.
  e.Rel = Relation("");
  // The edge still relates the entity to itself, but the empty relation is reported alone, because
  // validation returns before comparing the ends.
  EXPECT_TRUE(base::Is(e.Validate(), errTerm));
  EXPECT_FALSE(base::Is(e.Validate(), errInvalid));
}

TEST(EdgeKeyTest, IdentityAndOrder) {
  Edge e = consumes();
  EdgeKey k = e.Key();
  EXPECT_EQ(k.From, e.From);
  EXPECT_EQ(k.To, e.To);
  EXPECT_EQ(k.Rel, e.Rel);

  EdgeKey a{EntityRef("a/x/1"), EntityRef("a/x/2"), Relation("owns")};
  EdgeKey b{EntityRef("a/x/1"), EntityRef("a/x/2"), Relation("runs_on")};
  EdgeKey c{EntityRef("a/x/1"), EntityRef("a/x/3"), Relation("aaa")};
  // The To of d is smaller than that of c, yet d sorts last because From is compared first. Its
  // byte 0xc3 must count as 195, not as a negative char, to sort after '1'.
  EdgeKey d{EntityRef("a/x/\xc3\xa9"), EntityRef("a/x/0"), Relation("aaa")};
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);  // To before Rel
  EXPECT_LT(c, d);  // bytes above 0x7f sort after ASCII
  // a and b differ only in the relation, so they stay two elements, while the repeated a adds
  // none.
  std::unordered_set<EdgeKey> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace model

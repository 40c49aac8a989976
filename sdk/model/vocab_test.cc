/*
 * Checks the rules for terms and instance names together with the exact error texts, then the core
 * vocabulary, namespaces and the comparison and hashing of the text types. The validation tests
 * run tables of inputs and compare both the full message and the wrapped sentinel, so rewording a
 * message means updating the rows.
 */
#include "sdk/model/vocab.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "sdk/model/errors.h"

namespace model {
namespace {

using internal::errRef;
using internal::errTerm;

// The expected text also decides whether the sentinel must be present: an empty one means valid
// and no wrapped error.
struct TermCase {
  std::string term;
  std::string error;  // "" when valid
};

TEST(KindTest, Validate) {
  // The rows cover each way to fail: empty text, a forbidden character, a non-ASCII letter, an
  // empty half on either side of the slash, and too many slashes. The last row, "//", has empty
  // parts as well, and pins that the slash count is reported first.
  const TermCase cases[] = {
      {"host", ""},
      {"kafka/topic", ""},
      {"a-b_c9/x-1", ""},
      {"", "invalid vocabulary term: kind \"\" (want lowercase letters, digits, '-', '_')"},
      {"my.kind",
       "invalid vocabulary term: kind \"my.kind\" (want lowercase letters, digits, "
       "'-', '_')"},
      {"Host",
       "invalid vocabulary term: kind \"Host\" (want lowercase letters, digits, '-', "
       "'_')"},
      {"h\xc3\xb6st",
       "invalid vocabulary term: kind \"h\xc3\xb6st\" (want lowercase letters, "
       "digits, '-', '_')"},
      {"/topic",
       "invalid vocabulary term: kind \"/topic\" (want lowercase letters, digits, '-', "
       "'_')"},
      {"kafka/",
       "invalid vocabulary term: kind \"kafka/\" (want lowercase letters, digits, '-', "
       "'_')"},
      {"a b", "invalid vocabulary term: kind \"a b\" (want lowercase letters, digits, '-', '_')"},
      {"a/b/c", "invalid vocabulary term: kind \"a/b/c\" has more than one namespace"},
      {"//", "invalid vocabulary term: kind \"//\" has more than one namespace"},
  };
  for (const TermCase& c : cases) {
    SCOPED_TRACE(c.term);
    base::Error err = Kind(c.term).Validate();
    // A successful result has empty text, so this one comparison serves valid and invalid rows
    // alike.
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(base::Is(err, errTerm), !c.error.empty());
  }
}

TEST(RelationTest, ValidateNamesTheRelation) {
  EXPECT_TRUE(Relation("runs_on").Validate().ok());
  EXPECT_TRUE(Relation("kafka/consumes").Validate().ok());
  // All characters here are allowed, so the second slash alone causes the failure.
  base::Error err = Relation("runs-on/x/y").Validate();
  EXPECT_EQ(err.Text(),
            "invalid vocabulary term: relation \"runs-on/x/y\" has more than one "
            "namespace");
  EXPECT_TRUE(base::Is(err, errTerm));
  EXPECT_EQ(Relation("RUNS").Validate().Text(),
            "invalid vocabulary term: relation \"RUNS\" (want lowercase letters, digits, '-', "
            "'_')");
}

TEST(ModuleIDTest, Validate) {
  // Instance names differ from terms in two ways: a dot is accepted, though "my.kind" fails as a
  // kind, and a slash is always refused because there are no namespaces.
  const TermCase cases[] = {
      {"prod", ""},
      {"my.instance-1", ""},
      {"a_b.c", ""},
      {"", "invalid entity ref: bad instance name \"\""},
      {"Prod", "invalid entity ref: bad instance name \"Prod\""},
      {"a%b", "invalid entity ref: bad instance name \"a%b\""},
      {"a/b", "invalid entity ref: bad instance name \"a/b\""},
      {"caf\xc3\xa9", "invalid entity ref: bad instance name \"caf\xc3\xa9\""},
  };
  for (const TermCase& c : cases) {
    SCOPED_TRACE(c.term);
    base::Error err = ModuleID(c.term).Validate();
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(base::Is(err, errRef), !c.error.empty());
    // The free function has to give the same text as the method, since it is also called directly.
    EXPECT_EQ(internal::validInstance(c.term).Text(), c.error);
  }
}

// The terms are spelled out again here, so removing or renaming one in the implementation fails.
// Each is also tried as the other type, which keeps the two vocabularies disjoint.
TEST(VocabTest, CoreTerms) {
  for (const char* k : {"host", "service", "container", "pod", "node", "cluster", "database", "table", "queue", "disk",
                        "interface", "process", "person", "team", "repo", "alert"}) {
    EXPECT_TRUE(Kind(k).IsCore()) << k;
    EXPECT_FALSE(Relation(k).IsCore()) << k;
  }
  for (const char* r : {"runs_on", "depends_on", "talks_to", "member_of", "owns", "parent_of", "same_as"}) {
    EXPECT_TRUE(Relation(r).IsCore()) << r;
    EXPECT_FALSE(Kind(r).IsCore()) << r;
  }
  EXPECT_FALSE(Kind("kafka/topic").IsCore());
  // "host" is core, but matching is on the whole term, so a namespace in front or an extra letter
  // as in "hosts" takes that away.
  EXPECT_FALSE(Kind("kafka/host").IsCore());
  EXPECT_FALSE(Kind("hosts").IsCore());
  EXPECT_FALSE(Kind("").IsCore());
}

TEST(VocabTest, Namespace) {
  EXPECT_EQ(Kind("kafka/topic").Namespace(), "kafka");
  EXPECT_EQ(Kind("host").Namespace(), "");
  EXPECT_EQ(Relation("k8s/owns").Namespace(), "k8s");
  // Namespace does not validate: this term is malformed, yet the text before its first slash is
  // returned.
  EXPECT_EQ(Kind("a/b/c").Namespace(), "a");
}

TEST(VocabTest, TextTypesCompareAndHash) {
  EXPECT_EQ(Kind("a"), Kind("a"));
  EXPECT_LT(Kind("a"), Kind("b"));
  EXPECT_EQ(Kind("host"), "host");
  // The hash must equal that of the plain string with the same text.
  EXPECT_EQ(std::hash<Kind>()(Kind("x")), std::hash<std::string>()("x"));
  EXPECT_EQ(fmt::format("{}", Relation("owns")), "owns");
  // is_convertible_v looks at implicit conversions only, so these keep a kind from being passed as
  // a relation, or a bare string as a kind, by accident.
  static_assert(!std::is_convertible_v<Kind, Relation>);
  static_assert(!std::is_convertible_v<std::string, Kind>);
}

}  // namespace
}  // namespace model

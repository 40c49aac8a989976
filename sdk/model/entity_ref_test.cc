/*
 * Pins down the reference format from both sides: the escape helpers alone, then building,
 * appending and parsing whole references. The tables compare exact error texts as well as
 * sentinels, so a change of wording or of the order of checks shows up here. Valid references are
 * also rebuilt from their parts, which ties ParseEntityRef, NewEntityRef and the EntityRef
 * accessors to one another.
 */
#include "sdk/model/entity_ref.h"

#include <string>

#include <gtest/gtest.h>

#include "base/error.h"
#include "sdk/model/errors.h"

namespace model {
namespace {

using internal::errRef;
using internal::errTerm;

TEST(EscapeTest, RoundTrip) {
  struct Case {
    std::string plain, escaped;
  };
  // "%2F" as plain text must become "%252F": were its '%' left alone, it would read back as a
  // slash. Bytes outside ASCII and spaces pass through unchanged.
  const Case cases[] = {
      {"orders", "orders"},
      {"kafka/topic", "kafka%2Ftopic"},
      {"a/b%c", "a%2Fb%25c"},
      {"%2F", "%252F"},
      {"//%%", "%2F%2F%25%25"},
      {"", ""},
      {"caf\xc3\xa9 x", "caf\xc3\xa9 x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(internal::escape(c.plain), c.escaped);
    std::string back;
    EXPECT_TRUE(internal::unescape(c.escaped, &back).ok());
    EXPECT_EQ(back, c.plain);
  }
}

TEST(EscapeTest, UnescapeRejectsOtherEscapes) {
  // Lowercase "%2f", a cut-off "%2" and escapes of other characters are all refused. The offset is
  // that of the offending '%': in "%25%2F%3A" two good escapes take bytes 0 to 5, so the error is
  // at 6. In "a%%25" the first '%' fails, although a good escape follows it.
  const std::pair<std::string, std::string> cases[] = {
      {"%", "bad escape at byte 0"},   {"x%2fy", "bad escape at byte 1"},     {"ab%2", "bad escape at byte 2"},
      {"%41", "bad escape at byte 0"}, {"%25%2F%3A", "bad escape at byte 6"}, {"a%%25", "bad escape at byte 1"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    std::string out = "junk";
    EXPECT_EQ(internal::unescape(in, &out).Text(), want);
  }
}

// The same EntityRef is used twice, so the second build also shows that the old text is replaced
// and not extended.
TEST(NewEntityRefTest, Builds) {
  EntityRef ref;
  ASSERT_TRUE(NewEntityRef("prod", Kind("kafka/topic"), "orders", &ref).ok());
  EXPECT_EQ(ref.str(), "prod/kafka%2Ftopic/orders");
  ASSERT_TRUE(NewEntityRef("prod", Kind("host"), "a/b%c", &ref).ok());
  EXPECT_EQ(ref.str(), "prod/host/a%2Fb%25c");
}

// Appends to what the buffer holds, and leaves it alone when a part fails.
TEST(AppendEntityRefTest, AppendsOrLeavesTheBuffer) {
  // The "x|" prefix shows that existing content is kept. The failing call has a valid instance and
  // kind, so it would leave a partial "prod/..." behind if anything were written before the native
  // ID is checked.
  std::string buf = "x|";
  ASSERT_TRUE(AppendEntityRef(buf, "prod", Kind("kafka/topic"), "a/b").ok());
  EXPECT_EQ(buf, "x|prod/kafka%2Ftopic/a%2Fb");
  EXPECT_FALSE(AppendEntityRef(buf, "prod", Kind("kafka/topic"), "").ok());
  EXPECT_EQ(buf, "x|prod/kafka%2Ftopic/a%2Fb");
}

TEST(NewEntityRefTest, ChecksPartsInOrder) {
  struct Case {
    std::string instance, kind, native, error;
    base::Error sentinel;
  };
  // The first row is wrong in all three parts and must report the instance; the second has a bad
  // kind and an empty native ID and must report the kind.
  const Case cases[] = {
      {"Prod", "bad kind!", "", "invalid entity ref: bad instance name \"Prod\"", errRef},
      {"prod", "a/b/c", "", "invalid vocabulary term: kind \"a/b/c\" has more than one namespace", errTerm},
      {"prod", "", "x",
       "invalid vocabulary term: kind \"\" (want lowercase letters, digits, "
       "'-', '_')",
       errTerm},
      {"prod", "host", "", "invalid entity ref: empty native id", errRef},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Starts with text in it, so the last check proves that a failure clears the reference.
    EntityRef ref("stale");
    base::Error err = NewEntityRef(c.instance, Kind(c.kind), c.native, &ref);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_TRUE(base::Is(err, c.sentinel));
    EXPECT_EQ(ref.str(), "");
  }
}

struct ParseCase {
  std::string ref;
  std::string instance, kind, native;
};

// Runs each reference through three routes that must agree: ParseEntityRef, the accessors, and a
// rebuild from the expected parts.
TEST(ParseEntityRefTest, Valid) {
  const ParseCase cases[] = {
      {"prod/kafka%2Ftopic/orders", "prod", "kafka/topic", "orders"},
      {"prod/host/web-1", "prod", "host", "web-1"},
      {"my.instance-1/host/a%2Fb%25c", "my.instance-1", "host", "a/b%c"},
      {"p/host/%252F", "p", "host", "%2F"},
      {"p/host/with space \xe2\x9c\x93", "p", "host", "with space \xe2\x9c\x93"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.ref);
    ModuleID instance;
    Kind kind;
    std::string native;
    ASSERT_TRUE(ParseEntityRef(c.ref, &instance, &kind, &native).ok());
    EXPECT_EQ(instance.str(), c.instance);
    EXPECT_EQ(kind.str(), c.kind);
    EXPECT_EQ(native, c.native);

    EntityRef ref(c.ref);
    EXPECT_TRUE(ref.Validate().ok());
    EXPECT_EQ(ref.Instance(), c.instance);
    EXPECT_EQ(ref.Kind().str(), c.kind);
    EXPECT_EQ(ref.Native(), c.native);

    // Equality with the input shows that the accepted text is the canonical one.
    EntityRef rebuilt;
    ASSERT_TRUE(NewEntityRef(c.instance, Kind(c.kind), c.native, &rebuilt).ok());
    EXPECT_EQ(rebuilt, ref);
  }
}

TEST(ParseEntityRefTest, Invalid) {
  struct Case {
    std::string ref, error;
    std::vector<base::Error> wraps;
  };
  // Segments are counted by raw slashes: "a/b%2Fc" has two and "a/b/c%2F/d" has four. Rows with a
  // '%' take the splitting path of parseRef, the others the plain one, and both must give the same
  // kind of message. In "a/kafka%25topic/n" the escape is good, but the kind it yields is not a
  // valid term.
  const Case cases[] = {
      {"a/b/c/d", "invalid entity ref \"a/b/c/d\": want 3 segments", {errRef}},
      {"a/b", "invalid entity ref \"a/b\": want 3 segments", {errRef}},
      {"abc", "invalid entity ref \"abc\": want 3 segments", {errRef}},
      {"", "invalid entity ref \"\": want 3 segments", {errRef}},
      {"a/b%2Fc", "invalid entity ref \"a/b%2Fc\": want 3 segments", {errRef}},
      {"a/b/c%2F/d", "invalid entity ref \"a/b/c%2F/d\": want 3 segments", {errRef}},
      {"a//c", "invalid vocabulary term: kind \"\" (want lowercase letters, digits, '-', '_')", {errTerm}},
      {"/b/c", "invalid entity ref: bad instance name \"\"", {errRef}},
      {"a/b/", "invalid entity ref: empty native id", {errRef}},
      {"A/b/c", "invalid entity ref: bad instance name \"A\"", {errRef}},
      {"a%25/b/c", "invalid entity ref: bad instance name \"a%25\"", {errRef}},
      {"a/b/x%2fy", "invalid entity ref \"a/b/x%2fy\": bad escape at byte 1", {errRef}},
      {"a/b/%", "invalid entity ref \"a/b/%\": bad escape at byte 0", {errRef}},
      {"a/b%/%zz", "invalid entity ref \"a/b%/%zz\": bad escape at byte 1\nbad escape at byte 0", {errRef}},
      {"a/kafka%2Ftopic%2Fx/n",
       "invalid vocabulary term: kind \"kafka/topic/x\" has more than one namespace",
       {errTerm}},
      {"a/kafka%25topic/n",
       "invalid vocabulary term: kind \"kafka%topic\" (want lowercase letters, digits, '-', '_')",
       {errTerm}},
      {"a/host/%", "invalid entity ref \"a/host/%\": bad escape at byte 0", {errRef}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    // The outputs start non-empty, so the checks below prove that a failure resets them.
    ModuleID instance("x");
    Kind kind("x");
    std::string native = "x";
    base::Error err = ParseEntityRef(c.ref, &instance, &kind, &native);
    EXPECT_EQ(err.Text(), c.error);
    for (const base::Error& w : c.wraps) EXPECT_TRUE(base::Is(err, w));
    EXPECT_EQ(instance.str(), "");
    EXPECT_EQ(kind.str(), "");
    EXPECT_EQ(native, "");

    // An EntityRef can hold text that was never checked; Validate then gives the parse error and
    // the accessors give empty parts.
    EntityRef ref(c.ref);
    EXPECT_EQ(ref.Validate().Text(), c.error);
    EXPECT_EQ(ref.Instance(), "");
    EXPECT_EQ(ref.Kind().str(), "");
    EXPECT_EQ(ref.Native(), "");
  }
}

// Causes nest two deep: errRef and the joined escapes at the top, then one error per bad segment,
// kind before native ID. Each offset counts within its own segment.
TEST(ParseEntityRefTest, BadEscapesStayReachable) {
  base::Error err = ParseEntityRef("a/b%/%zz", nullptr, nullptr, nullptr);
  ASSERT_EQ(err.Causes().size(), 2u);
  EXPECT_EQ(err.Causes()[0], errRef);
  const base::Error& escapes = err.Causes()[1];
  ASSERT_EQ(escapes.Causes().size(), 2u);
  EXPECT_EQ(escapes.Causes()[0].Text(), "bad escape at byte 1");
  EXPECT_EQ(escapes.Causes()[1].Text(), "bad escape at byte 0");
}

// Module cuts at the first slash and accepts what the parser refuses, such as "Bad%/k/n", a
// missing slash or an empty owner.
TEST(EntityRefTest, ModuleDoesNotValidate) {
  EXPECT_EQ(EntityRef("x").Module().str(), "x");
  EXPECT_EQ(EntityRef("a/b").Module().str(), "a");
  EXPECT_EQ(EntityRef("Bad%/k/n").Module().str(), "Bad%");
  EXPECT_EQ(EntityRef("").Module().str(), "");
  EXPECT_EQ(EntityRef("/k/n").Module().str(), "");
}

}  // namespace
}  // namespace model

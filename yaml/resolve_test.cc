/*
 * Checks scalar resolution from the outside, through ResolveScalar, ResolvePlainTag and ShortTag.
 * A table covers which type and tag a plain text gets, with near misses beside the accepted forms.
 * Separate tests then cover the numeric values at the edges of each range, the effect of quoting
 * and explicit tags, and the shortening of tags.
 */
#include "yaml/resolve.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace yaml {
namespace {

// Leaves the style as Node sets it, which the tests rely on to count as plain; a quoted case sets
// the style afterwards.
Node Plain(std::string value, std::string tag = "") {
  Node n;
  n.kind = kScalar;
  n.value = std::move(value);
  n.tag = std::move(tag);
  return n;
}

TEST(ResolveTest, PlainScalars) {
  struct Case {
    const char* text;
    Scalar::Type type;
    std::string_view tag;
  };
  // Several rows fall through more than one reading. 09 fails as octal and ends as a float, 1e400
  // has the shape of a float but exceeds its range, and 12:30 is no date because a year needs four
  // digits.
  const Case cases[] = {
      {"", Scalar::kNull, kNullTag},
      {"~", Scalar::kNull, kNullTag},
      {"Null", Scalar::kNull, kNullTag},
      {"nULL", Scalar::kString, kStrTag},
      {"True", Scalar::kBool, kBoolTag},
      {"tRUE", Scalar::kString, kStrTag},
      {"on", Scalar::kString, kStrTag},
      {"0", Scalar::kInt, kIntTag},
      {"+12", Scalar::kInt, kIntTag},
      {"0777", Scalar::kInt, kIntTag},
      {"0b1010", Scalar::kInt, kIntTag},
      {"-0o17", Scalar::kInt, kIntTag},
      {"09", Scalar::kFloat, kFloatTag},
      {"1.", Scalar::kFloat, kFloatTag},
      {".5", Scalar::kFloat, kFloatTag},
      {"-1e-3", Scalar::kFloat, kFloatTag},
      {"1e400", Scalar::kString, kStrTag},
      {"0x", Scalar::kString, kStrTag},
      {"-", Scalar::kString, kStrTag},
      {".", Scalar::kString, kStrTag},
      {"1.2.3", Scalar::kString, kStrTag},
      {"inf", Scalar::kString, kStrTag},
      {"12:30", Scalar::kString, kStrTag},
      {"2024-02-30", Scalar::kString, kStrTag},
      {"2024-2-3", Scalar::kString, kTimestampTag},
      {"2001-12-14 21:59:43.10", Scalar::kString, kTimestampTag},
      {"2001-12-14t21:59:43.10-05:00", Scalar::kString, kTimestampTag},
      {"2001-12-14 21:59:43Z", Scalar::kString, kStrTag},
  };
  for (const Case& c : cases) {
    // Names the text in a failure message, since the checks are the same for each row.
    SCOPED_TRACE(c.text);
    Scalar s;
    ASSERT_TRUE(ResolveScalar(Plain(c.text), &s).ok());
    EXPECT_EQ(s.type, c.type);
    EXPECT_EQ(s.tag, c.tag);
    // Both entry points must agree on these texts. They differ for <<, which is not in the table.
    EXPECT_EQ(ResolvePlainTag(c.text), c.tag);
  }
}

TEST(ResolveTest, NumberValues) {
  // One Scalar serves all the calls, so the test also depends on ResolveScalar resetting it each
  // time.
  Scalar s;
  ASSERT_TRUE(ResolveScalar(Plain("0x1F"), &s).ok());
  EXPECT_EQ(s.integer, 31);
  ASSERT_TRUE(ResolveScalar(Plain("0777"), &s).ok());
  // 7 * 64 + 7 * 8 + 7 = 511.
  EXPECT_EQ(s.integer, 511);
  ASSERT_TRUE(ResolveScalar(Plain("-1_000"), &s).ok());
  EXPECT_EQ(s.integer, -1000);
  ASSERT_TRUE(ResolveScalar(Plain("-9223372036854775808"), &s).ok());
  EXPECT_EQ(s.integer, std::numeric_limits<int64_t>::min());
  ASSERT_TRUE(ResolveScalar(Plain("18446744073709551615"), &s).ok());
  EXPECT_EQ(s.type, Scalar::kUint);
  EXPECT_EQ(s.unsigned_integer, std::numeric_limits<uint64_t>::max());
  // One above the uint64_t maximum, so both integer readings fail and the float reading takes it.
  ASSERT_TRUE(ResolveScalar(Plain("18446744073709551616"), &s).ok());
  EXPECT_EQ(s.type, Scalar::kFloat);
  ASSERT_TRUE(ResolveScalar(Plain("-.INF"), &s).ok());
  EXPECT_EQ(s.number, -std::numeric_limits<double>::infinity());
  ASSERT_TRUE(ResolveScalar(Plain(".NaN"), &s).ok());
  // NaN is unequal even to itself, so EXPECT_EQ could not check it.
  EXPECT_TRUE(std::isnan(s.number));
  ASSERT_TRUE(ResolveScalar(Plain("1e-400"), &s).ok());
  EXPECT_EQ(s.type, Scalar::kFloat);
  EXPECT_EQ(s.number, 0);
}

TEST(ResolveTest, StyleAndExplicitTags) {
  Node quoted = Plain("12");
  quoted.style = kDoubleQuotedStyle;
  Scalar s;
  ASSERT_TRUE(ResolveScalar(quoted, &s).ok());
  EXPECT_EQ(s.type, Scalar::kString);

  // A quoted scalar with a standard tag reads by the tag.
  quoted.tag = "tag:yaml.org,2002:int";
  // The explicit tag takes the node past the rule that makes quoted scalars strings.
  ASSERT_TRUE(ResolveScalar(quoted, &s).ok());
  EXPECT_EQ(s.type, Scalar::kInt);
  EXPECT_EQ(s.integer, 12);

  ASSERT_TRUE(ResolveScalar(Plain("12", "!!str"), &s).ok());
  EXPECT_EQ(s.type, Scalar::kString);
  ASSERT_TRUE(ResolveScalar(Plain("12", "!!float"), &s).ok());
  EXPECT_EQ(s.type, Scalar::kFloat);
  EXPECT_EQ(s.number, 12);
  ASSERT_TRUE(ResolveScalar(Plain("80", "!port"), &s).ok());
  EXPECT_EQ(s.type, Scalar::kString);
  ASSERT_TRUE(ResolveScalar(Plain("anything", "!!null"), &s).ok());
  EXPECT_EQ(s.type, Scalar::kNull);

  base::Error err = ResolveScalar(Plain("abc", "!!int"), &s);
  EXPECT_EQ(err.Text(), "cannot read \"abc\" as !!int");
  // The text is a valid number, but a float is not narrowed to an integer, though !!float accepts
  // 12 above.
  err = ResolveScalar(Plain("1.5", "!!int"), &s);
  EXPECT_EQ(err.Text(), "cannot read \"1.5\" as !!int");
}

TEST(ResolveTest, ShortTag) {
  EXPECT_EQ(ShortTag("tag:yaml.org,2002:str"), "!!str");
  EXPECT_EQ(ShortTag("!!str"), "!!str");
  EXPECT_EQ(ShortTag("!local"), "!local");
  EXPECT_EQ(ShortTag("tag:example.com,2024:x"), "tag:example.com,2024:x");
}

}  // namespace
}  // namespace yaml

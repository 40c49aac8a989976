/*
 * Exercises values through their public interface: the factories build them, and the accessors,
 * In, Equal, String and Append are checked against literal results. Several tests are tables of
 * cases run through one loop, so a new edge case is usually one more row. The expected texts and
 * type codes are fixed formats that other parts depend on, so a failing row means a changed
 * format. Instants are written as nanoseconds since 1970 and built with at().
 */
#include "sdk/model/value.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace model {
namespace {

base::Time at(int64_t ns) { return base::Time::FromUnixNanos(ns); }

constexpr int64_t kMay2024Noon = 1714564800LL * 1000000000LL;  // 2024-05-01T12:00:00Z

// Asks a value without a type for each kind of content, so every accessor has to take its
// fallback.
TEST(ValueTest, ZeroValue) {
  Value v;
  EXPECT_EQ(v.Type(), TypeNone);
  EXPECT_EQ(v.String(), "");
  EXPECT_TRUE(v.Equal(Value()));
  EXPECT_EQ(v.Str(), "");
  EXPECT_EQ(v.Num(), 0);
  EXPECT_FALSE(v.Bool());
  EXPECT_TRUE(v.Time().IsZero());
  EXPECT_TRUE(v.List().empty());
  EXPECT_EQ(v.Unit().str(), "");
}

TEST(ValueTest, TypeCodesNeverChange) {
  static_assert(TypeNone == 0 && TypeString == 1 && TypeNumber == 2 && TypeBool == 3 && TypeTime == 4 && TypeList == 5);
  static_assert(sizeof(Type) == 1);
  // Three machine words, so that attribute maps copy cheaply and a large
  // world's attributes stay small.
  static_assert(sizeof(Value) <= 3 * sizeof(void*));
  EXPECT_EQ(Text("x").Type(), TypeString);
  EXPECT_EQ(Number(1).Type(), TypeNumber);
  EXPECT_EQ(Bool(false).Type(), TypeBool);
  EXPECT_EQ(Timestamp(at(0)).Type(), TypeTime);
  EXPECT_EQ(ListOf({}).Type(), TypeList);
}

TEST(ValueTest, AccessorsAnswerOnlyForTheirType) {
  Value n = Number(1);
  EXPECT_EQ(n.Num(), 1);
  EXPECT_FALSE(n.Bool());  // only booleans answer true
  EXPECT_EQ(n.Str(), "");
  EXPECT_TRUE(n.Time().IsZero());
  EXPECT_TRUE(Bool(true).Bool());
  EXPECT_FALSE(Bool(false).Bool());
  // The payload of true is the integer 1, which read as the bits of a double would be a tiny
  // nonzero number. The answer 0 shows that Num() checks the type first.
  EXPECT_EQ(Bool(true).Num(), 0);
  EXPECT_EQ(Text("3").Num(), 0);
  EXPECT_EQ(Text("abc").Str(), "abc");
  EXPECT_TRUE(Text("x").Time().IsZero());
  EXPECT_EQ(Timestamp(at(-5)).Time(), at(-5));
  EXPECT_EQ(Timestamp(at(-5)).Num(), 0);
  EXPECT_TRUE(Number(1).List().empty());
  Value list = ListOf({Text("a"), Number(2)});
  // Ends the test on a wrong size, because the next line indexes element 1 without a bounds check.
  ASSERT_EQ(list.List().size(), 2u);
  EXPECT_EQ(list.List()[1].Num(), 2);
}

// Year 1 is far outside the span that 64-bit nanoseconds around 1970 can cover, roughly 1677 to
// 2262. The round trip therefore rests on the separate code kept for the zero instant.
TEST(ValueTest, ZeroInstantRoundTrips) {
  Value v = Timestamp(base::Time());
  EXPECT_TRUE(v.Time().IsZero());
  EXPECT_EQ(v.String(), "0001-01-01T00:00:00Z");
}

TEST(ValueTest, InTagsNumbersWithKnownUnits) {
  Value counted = Number(3).In(Unit("count"));
  EXPECT_EQ(counted.Unit().str(), "count");
  // "count" sits at position 8 of the unit table, and that position is what the value stores.
  EXPECT_EQ(counted.UnitIndex(), 8);
  EXPECT_EQ(counted.Num(), 3);  // never scaled
  EXPECT_FALSE(counted.Equal(Number(3)));
  EXPECT_EQ(counted.String(), "3");
  EXPECT_EQ(Number(3).String(), "3");

  Value furlongs = Number(2.5).In(Unit("furlongs"));
  // An unknown name has index -1, so In returns a plain copy, still equal to the untagged number.
  EXPECT_TRUE(furlongs.Equal(Number(2.5)));
  EXPECT_EQ(furlongs.UnitIndex(), 0);

  // The empty unit is a known name at position 0, so it clears the tag, while an unknown name
  // further down leaves "count" in place.
  EXPECT_EQ(counted.In(Unit("")).UnitIndex(), 0);
  EXPECT_TRUE(counted.In(Unit("")).Equal(Number(3)));
  EXPECT_EQ(counted.In(Unit("furlongs")).Unit().str(), "count");

  // Values that are not numbers come back before the unit is looked up, so even a valid name
  // leaves them at index 0.
  Value text = Text("x").In(Unit("bytes"));
  EXPECT_EQ(text.UnitIndex(), 0);
  EXPECT_TRUE(text.Equal(Text("x")));
  EXPECT_EQ(Bool(true).In(Unit("ratio")).UnitIndex(), 0);
  EXPECT_EQ(ListOf({Number(1)}).In(Unit("bytes")).UnitIndex(), 0);
}

TEST(ValueTest, Equal) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Value a, b;
    bool equal;
  };
  // The unequal pairs stop at different checks. Text "1" and number 1 print alike but differ in
  // type, 3 count and 3 bytes differ only in unit, and lists of one and two items differ in size
  // before an element is read.
  const Case cases[] = {
      {"zero", Value(), Value(), true},
      {"nan", Number(nan), Number(nan), false},
      {"zeros", Number(0), Number(-0.0), true},
      {"numbers", Number(1.5), Number(1.5), true},
      {"unit", Number(3).In(Unit("count")), Number(3).In(Unit("count")), true},
      {"units differ", Number(3).In(Unit("count")), Number(3).In(Unit("bytes")), false},
      {"text and number print alike", Text("1"), Number(1), false},
      {"bool and number", Bool(true), Number(1), false},
      {"texts", Text("a"), Text("a"), true},
      {"texts differ", Text("a"), Text("b"), false},
      {"booleans", Bool(false), Bool(false), true},
      {"booleans differ", Bool(false), Bool(true), false},
      {"instants", Timestamp(at(7)), Timestamp(at(7)), true},
      {"instants differ", Timestamp(at(7)), Timestamp(at(8)), false},
      {"null and empty list", ListOf({}), ListOf(std::vector<Value>()), true},
      {"lists", ListOf({Text("a"), Number(1)}), ListOf({Text("a"), Number(1)}), true},
      {"list lengths", ListOf({Text("a")}), ListOf({Text("a"), Text("a")}), false},
      {"list order", ListOf({Text("a"), Text("b")}), ListOf({Text("b"), Text("a")}), false},
      {"nested", ListOf({ListOf({Number(1)})}), ListOf({ListOf({Number(1)})}), true},
      {"nested differ", ListOf({ListOf({Number(1)})}), ListOf({ListOf({Number(2)})}), false},
      {"nan in list", ListOf({Number(nan)}), ListOf({Number(nan)}), false},
      {"none and empty text", Value(), Text(""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.Equal(c.b), c.equal);
    // Equality is also asked the other way round, so a comparison that depends on the order of its
    // operands fails here.
    EXPECT_EQ(c.b.Equal(c.a), c.equal);
    EXPECT_EQ(c.a == c.b, c.equal);
  }
}

TEST(ValueTest, CopiesShareTheList) {
  Value list = ListOf({Text("a")});
  Value copy = list;
  // Compares addresses, not contents: two lists with equal elements would pass Equal, but only a
  // shared block gives the same vector.
  EXPECT_EQ(&list.List(), &copy.List());
}

TEST(ValueTest, TextForm) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value v;
    const char* text;
  };
  // The number rows stand on both sides of the switch to exponent form: 100000 stays plain and
  // 1000000 becomes 1e+06, 0.0001 stays plain and 0.00001 becomes 1e-05. The instant rows cover
  // trimmed fractions, where 120000 ns prints as .00012, and times before 1970, where -1 ns must
  // round down to the previous second and print .999999999.
  const Case cases[] = {
      {Text("plain \"text\"\n"), "plain \"text\"\n"},
      {Text(""), ""},
      {Number(1e21), "1e+21"},
      {Number(100000), "100000"},
      {Number(1000000), "1e+06"},
      {Number(1234567), "1.234567e+06"},
      {Number(0.0001), "0.0001"},
      {Number(0.00001), "1e-05"},
      {Number(-0.0), "-0"},
      {Number(std::nan("")), "NaN"},
      {Number(inf), "+Inf"},
      {Number(-inf), "-Inf"},
      {Number(2.5).In(Unit("bytes")), "2.5"},
      {Bool(true), "true"},
      {Bool(false), "false"},
      {Timestamp(at(1)), "1970-01-01T00:00:00.000000001Z"},
      {Timestamp(at(0)), "1970-01-01T00:00:00Z"},
      {Timestamp(at(kMay2024Noon + 500000000)), "2024-05-01T12:00:00.5Z"},
      {Timestamp(at(kMay2024Noon)), "2024-05-01T12:00:00Z"},
      {Timestamp(at(kMay2024Noon + 120000)), "2024-05-01T12:00:00.00012Z"},
      {Timestamp(at(-1)), "1969-12-31T23:59:59.999999999Z"},
      {Timestamp(at(-86400LL * 1000000000LL)), "1969-12-31T00:00:00Z"},
      {Timestamp(at(-5364662400LL * 1000000000LL)), "1800-01-01T00:00:00Z"},
      {Timestamp(at(951782400LL * 1000000000LL)), "2000-02-29T00:00:00Z"},
      {Timestamp(at(std::numeric_limits<int64_t>::max())), "2262-04-11T23:47:16.854775807Z"},
      {Timestamp(at(std::numeric_limits<int64_t>::min() + 1)), "1677-09-21T00:12:43.145224193Z"},
      {ListOf({Text("a"), Number(1), Bool(true)}), "[a, 1, true]"},
      {ListOf({}), "[]"},
      {ListOf({ListOf({}), ListOf({Text("x"), ListOf({Number(2)})})}), "[[], [x, [2]]]"},
      {ListOf({Value(), Text("")}), "[, ]"},
      {Value(), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.String(), c.text);
    // The leading "<" shows that Append adds after what the buffer already holds. Running both
    // calls matters for text values, which String() returns directly without going through Append.
    std::string buf = "<";
    c.v.Append(buf);
    EXPECT_EQ(buf, std::string("<") + c.text);
  }
}

TEST(ValueTest, InstantsAgreeWithBaseTime) {
  // The negative values lie around a whole second: -1000000000 is exactly one second before 1970
  // and prints no fraction, while -999999999 is one nanosecond later and prints .000000001.
  for (int64_t ns : {int64_t{0}, int64_t{1}, int64_t{-1}, kMay2024Noon + 123456789, int64_t{-999999999},
                     int64_t{-1000000000}, int64_t{4102444800} * 1000000000, int64_t{-2208988800} * 1000000000 + 10}) {
    EXPECT_EQ(Timestamp(at(ns)).String(), at(ns).RFC3339()) << ns;
  }
}

TEST(ValueTest, AppendReusesTheBuffer) {
  std::string buf;
  // Room for the longest text in the loop, which has 45 characters, so no append has a reason to
  // grow the buffer.
  buf.reserve(64);
  const char* data = buf.data();
  for (const Value& v : {Number(0.1 + 0.2), Timestamp(at(kMay2024Noon + 1)), Bool(false),
                         Text("some text longer than the small string buffer")}) {
    buf.clear();
    v.Append(buf);
    // An unchanged address means the characters were written into the reserved block; a
    // reallocation would normally have moved them.
    EXPECT_EQ(buf.data(), data);
  }
}

}  // namespace
}  // namespace model

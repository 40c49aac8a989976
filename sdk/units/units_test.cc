/*
 * Exercises Parse and the tables behind it, from whole quantities down to single entries. Most
 * quantities are rows that pass through check, which looks at both the result and the value left
 * behind. The table tests call the internal functions directly and pin sizes, factors and family
 * numbers, so adding a suffix means changing the counts here too. One test parses nothing itself:
 * it looks at two globals that another file's initialiser filled before main.
 */
#include "sdk/units/units.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "sdk/units/tables.h"

namespace units {

// Read by a static initialiser of another file of this test, before main
// (units_start_test.cc).
extern double wattsReadAtStart;
// One initialiser fills both: the lambda that gives this flag its value also writes
// wattsReadAtStart through the pointer it hands to Parse.
extern bool wattsReadAtStartOk;

namespace {

using model::Unit;

struct Case {
  const char* text;
  const char* unit;
  double want;  // ignored when not ok
  bool ok;
};

// Rows share these lines, so the trace names the text and unit of the one that failed.
void check(const Case& c) {
  SCOPED_TRACE(testing::Message() << "'" << c.text << "' as \"" << c.unit << "\"");
  // Starts at a value no row expects, so a Parse that returns false without storing 0 is caught
  // too.
  double got = -1;
  EXPECT_EQ(Parse(c.text, Unit(c.unit), &got), c.ok);
  if (c.ok) {
    // Tolerates a few units in the last place, because scaling by a factor such as 0.001 may round
    // differently from the literal in the row.
    EXPECT_DOUBLE_EQ(got, c.want);
  } else {
    EXPECT_EQ(got, 0);
  }
}

// Accepted rows are read whole by parseFloat, so the unit is never consulted: 0X1.8P1 is 1.5 × 2 =
// 3. Rejected rows still reach the back-off loop in Parse. There 1e400 is cut to 1e40 with the
// suffix "0", and 0x10 to 0 with the suffix "x10"; they fail because no such suffix exists.
TEST(ParseTest, PlainNumbersIgnoreTheUnit) {
  const Case cases[] = {
      {"1.5", "", 1.5, true},
      {"1.5", "bytes", 1.5, true},
      {"1.5", "furlongs", 1.5, true},
      {"-3", "seconds", -3, true},
      {"+2", "count", 2, true},
      {"1e3", "ratio", 1000, true},
      {"1E-2", "ratio", 0.01, true},
      {".5", "", 0.5, true},
      {"5.", "", 5, true},
      {"0x1p-2", "bytes", 0.25, true},
      {"0X1.8P1", "", 3, true},
      {"1e-400", "", 0, true},
      {"-1e-400", "", 0, true},
      {"1e400", "", 0, false},
      {"-1e400", "", 0, false},
      {"0x1p2000", "", 0, false},
      {"0x10", "", 0, false},  // a hexadecimal mantissa needs its exponent
      {" 1", "", 0, false},
      {"1 ", "", 0, false},
      {"", "", 0, false},
      {"-", "", 0, false},
      {".", "", 0, false},
      {"1e", "", 0, false},
      {"1..2", "", 0, false},
      {"1_000", "", 0, false},
  };
  for (const Case& c : cases) check(c);
}

TEST(ParseTest, SpecialWords) {
  double v = 0;
  for (const char* s : {"inf", "Inf", "INFINITY", "+inf", "infinity"}) {
    EXPECT_TRUE(Parse(s, Unit("bytes"), &v)) << s;
    EXPECT_EQ(v, std::numeric_limits<double>::infinity()) << s;
  }
  EXPECT_TRUE(Parse("-Infinity", Unit(""), &v));
  EXPECT_EQ(v, -std::numeric_limits<double>::infinity());
  // NaN equals nothing, itself included, so these words can't be rows for check.
  for (const char* s : {"nan", "NaN", "NAN"}) {
    EXPECT_TRUE(Parse(s, Unit(""), &v)) << s;
    EXPECT_TRUE(std::isnan(v)) << s;
  }
  // Words that start with a letter leave no leading number to back off to, so Parse gives up at
  // once; -nan fails because parseFloat allows NaN no sign.
  for (const char* s : {"infin", "in", "nan(1)", "-nan", "naN5"}) {
    EXPECT_FALSE(Parse(s, Unit(""), &v)) << s;
  }
}

// Each number ends at the longest prefix that parses. In 5EiB the scan first stops after "5E",
// which is no number, so it backs off to 5 and leaves EiB; 1e3EiB gives 1000 and EiB the same way.
// An unknown unit such as furlongs accepts any existing suffix, like the empty unit.
TEST(ParseTest, Suffixes) {
  const Case cases[] = {
      {"-2ms", "seconds", -0.002, true},
      {"3h", "seconds", 10800, true},
      {"1d", "seconds", 86400, true},
      {"2min", "seconds", 120, true},
      {"250\u00b5s", "seconds", 0.00025, true},
      {"250us", "seconds", 0.00025, true},
      {"7ns", "seconds", 7e-9, true},
      {"2KiB", "bytes", 2048, true},
      {"2KiB", "bits", 0, false},
      {"5EiB", "bytes", 5 * 1152921504606846976.0, true},
      {"1e3EiB", "bytes", 1e3 * 1152921504606846976.0, true},
      {"3MiB", "bytes_per_second", 3 * 1048576.0, true},
      {"1B", "bytes", 1, true},
      {"10Mbit/s", "bits_per_second", 1e7, true},
      {"10Mbit/s", "bits", 0, false},
      {"10Mbit", "bits_per_second", 1e7, true},
      {"1Pbit", "bits", 1e15, true},
      {"50%", "ratio", 0.5, true},
      {"50%", "percent", 50, true},
      {"50%", "", 50, true},
      {"50%", "count", 0, false},
      {"5kW", "watts", 5000, true},
      {"5 kW", "watts", 0, false},
      {"5kW ", "watts", 0, false},
      {"5kW/s", "watts", 0, false},
      {"5mW", "watts", 0.005, true},
      {"2GWh", "watt_hours", 2e9, true},
      {"2kW", "watt_hours", 0, false},
      {"230V", "volts", 230, true},
      {"3\u00b5A", "amperes", 3e-6, true},
      {"12mA", "amperes", 0.012, true},
      {"2.4GHz", "hertz", 2.4e9, true},
      {"3klx", "lux", 3000, true},
      {"2hPa", "pascals", 200, true},
      {"21\u00b0C", "celsius", 21, true},
      {"400ppm", "parts_per_million", 400, true},
      {"35\u00b5g/m\u00b3", "micrograms_per_cubic_metre", 35, true},
      {"-70dBm", "decibel_milliwatts", -70, true},
      {"1d", "count", 0, false},
      {"7k", "", 7000, true},
      {"7k/s", "", 7000, true},
      {"7k/s", "per_second", 7000, true},
      {"7k/s", "count", 0, false},
      {"7k", "per_second", 7000, true},
      {"2G", "count", 2e9, true},
      {"1e3k", "count", 1e6, true},
      {"5kW", "", 5000, true},
      {"5kW/s", "", 5000, true},
      {"1s/s", "", 1, true},
      {"/s", "", 0, false},
      {"k", "count", 0, false},
      {"", "count", 0, false},
      {"5", "count", 5, true},
      {"5x", "", 0, false},
      {"5kb", "", 0, false},
      {"5KIB", "bytes", 0, false},
      {"5/s", "", 0, false},
      {"5 ", "", 0, false},
      {"1.5.2k", "", 0, false},
      {"2KiB", "furlongs", 2048, true},
  };
  for (const Case& c : cases) check(c);
}

TEST(TablesTest, SuffixTable) {
  // 26 fixed suffixes, 25 of the scales, 4 unscaled: no key collides.
  EXPECT_EQ(internal::suffixes().size(), 26u + 25u + 4u);
  EXPECT_EQ(internal::findSuffix("EiB")->factor, 1152921504606846976.0);
  EXPECT_EQ(internal::findSuffix("\u00b0C")->fam, internal::firstPhysical);
  // Family numbers follow the position in physicalUnits: decibel_milliwatts is at index 10, so its
  // family is 6 + 10 = 16.
  EXPECT_EQ(internal::findSuffix("dBm")->fam, internal::firstPhysical + 10);
  EXPECT_EQ(internal::findSuffix("hPa")->factor, 100);
  EXPECT_EQ(internal::findSuffix("kb"), nullptr);
  // Parse wants the suffix directly after the number, so a key that kept the leading space of its
  // display form would never match "5kW".
  for (const internal::suffix& s : internal::suffixes()) {
    EXPECT_FALSE(s.text.empty());
    EXPECT_NE(s.text.front(), ' ') << s.text;
  }
  // The display suffixes keep their space; parsing never reads the base.
  EXPECT_EQ(internal::scales().size(), 7u);
  // The 7 scaled units here and the 4 unscaled ones below make up the 11 physicalUnits.
  for (const internal::scale& scale : internal::scales()) {
    EXPECT_EQ(scale.prefixes[scale.base].factor, 1) << scale.unit;
    if (scale.unit == "watts") {
      EXPECT_EQ(scale.prefixes[scale.base].suffix, " W");
    }
  }
  // Must stop the test on failure, since the next lines index the first element.
  ASSERT_EQ(internal::unscaled().size(), 4u);
  EXPECT_EQ(internal::unscaled()[0].unit, "celsius");
  EXPECT_EQ(internal::unscaled()[0].suffix, " \u00b0C");
}

TEST(TablesTest, PhysicalSuffixesAreReadyBeforeMain) {
  EXPECT_TRUE(wattsReadAtStartOk);
  EXPECT_EQ(wattsReadAtStart, 2000);
}

TEST(TablesTest, Families) {
  struct FamilyCase {
    const char* unit;
    int family;
    bool rate;
  };
  const FamilyCase cases[] = {
      {"bytes", 1, false},   {"bytes_per_second", 1, true}, {"bits", 2, false},      {"bits_per_second", 2, true},
      {"seconds", 3, false}, {"count", 4, false},           {"per_second", 4, true}, {"percent", 5, false},
      {"ratio", 5, false},   {"celsius", 6, false},         {"watts", 7, false},     {"decibel_milliwatts", 16, false},
      {"", 0, true},         {"furlongs", 0, true},
  };
  for (const FamilyCase& c : cases) {
    // Starts as the opposite of the expected flag, so familyOf passes only if it really writes the
    // flag.
    bool rate = !c.rate;
    EXPECT_EQ(internal::familyOf(Unit(c.unit), &rate), c.family) << c.unit;
    EXPECT_EQ(rate, c.rate) << c.unit;
  }
}

}  // namespace
}  // namespace units

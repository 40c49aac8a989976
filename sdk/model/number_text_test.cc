/*
 * Checks the number text against fixed examples for both widths, then against base::FormatNumber
 * on many generated doubles. The examples sit on the edges of the layout rules; the comparison
 * covers what lies between.
 */
#include "sdk/model/number_text.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "base/format.h"

namespace model::internal {
namespace {

TEST(NumberTextTest, Doubles) {
  // 123456 and 1000000 lie on either side of the switch to an exponent, as do 0.0001 and 0.00001.
  // Negative zero keeps its sign.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1.5, "1.5"},
      {123456, "123456"},
      {100000, "100000"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {1e21, "1e+21"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-2.5e-300, "-2.5e-300"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(formatNumber(value), want);
  }
}

TEST(NumberTextTest, FloatsUseTheirOwnShortestDigits) {
  EXPECT_EQ(formatNumber(0.1f), "0.1");  // as a double it is 0.10000000149011612
  EXPECT_EQ(formatNumber(91.0f), "91");
  EXPECT_EQ(formatNumber(-180.0f), "-180");
  EXPECT_EQ(formatNumber(52.52f), "52.52");
  EXPECT_EQ(formatNumber(1e7f), "1e+07");
  EXPECT_EQ(formatNumber(std::numeric_limits<float>::quiet_NaN()), "NaN");
}

TEST(NumberTextTest, AppendsToTheBuffer) {
  std::string buf = "x=";
  appendNumber(buf, 2.0);
  EXPECT_EQ(buf, "x=2");
}

// The text must match the kit's general number form everywhere.
TEST(NumberTextTest, AgreesWithBaseFormatNumber) {
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    double v = std::bit_cast<double>(rng());
    // Odd rounds keep random bit patterns, which mostly have extreme exponents; even rounds use
    // moderate values scaled by 2^-40 to 2^38, so that the plain layouts are exercised too.
    if (i % 2 == 0) v = std::ldexp(static_cast<double>(rng() % 1000000) / 7, (i % 80) - 40);
    ASSERT_EQ(formatNumber(v), base::FormatNumber(v)) << std::hexfloat << v;
  }
}

}  // namespace
}  // namespace model::internal

/*
 * Compares formatted output with exact expected strings, mostly through tables of input and
 * result. The cases sit at the borders where the layout changes: exponents around -4 and 6, the
 * switch between duration units, and the quoting limit.
 */
#include "base/format.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/time.h"

namespace base {
namespace {

TEST(FormatTest, Number) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1e21, "1e+21"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {100, "100"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  // Streams the expected text so that a failure names its row.
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.in), c.want) << c.want;
}

TEST(FormatTest, FloatsUseTheirOwnShortestDigits) {
  EXPECT_EQ(FormatNumber(0.1f), "0.1");  // as a double it is 0.10000000149011612
  EXPECT_EQ(FormatNumber(52.52f), "52.52");
  // The exponent 7 selects the exponent form, and the single digit 1 needs no point.
  EXPECT_EQ(FormatNumber(1e7f), "1e+07");
  EXPECT_EQ(FormatNumber(std::numeric_limits<float>::quiet_NaN()), "NaN");
  std::string buf = "x=";
  // The sum differs from 0.3 in its last bits and needs 17 digits to read back. The existing "x="
  // shows that AppendNumber adds to the buffer instead of replacing it.
  AppendNumber(buf, 0.1 + 0.2);
  EXPECT_EQ(buf, "x=0.30000000000000004");
}

TEST(FormatTest, Duration) {
  struct Case {
    Duration in;
    const char* want;
  } cases[] = {
      {Duration(0), "0s"},           {kHour, "1h0m0s"},
      {10 * kMinute, "10m0s"},       {90 * kSecond, "1m30s"},
      {2500 * kMillisecond, "2.5s"}, {500 * kMillisecond, "500ms"},
      {1500 * kNanosecond, "1.5µs"}, {100 * kNanosecond, "100ns"},
      {-90 * kSecond, "-1m30s"},     {Duration(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  // The last row is the smallest int64_t, which cannot be negated as a signed value.
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.in), c.want) << c.want;
}

TEST(FormatTest, Quote) {
  struct Case {
    // A std::string can hold the row with an embedded zero byte, which is built with an explicit
    // length.
    std::string in;
    const char* want;
  } cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x7f", 2), R"("\x00\x7f")"},
      {"\xff", R"("\xff")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space is not printable
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
  EXPECT_EQ(QuoteList({"a", "b c"}), R"(["a" "b c"])");
  EXPECT_EQ(QuoteList({}), "[]");
}

TEST(FormatTest, QuoteShortensLongTexts) {
  // Exactly at the limit a text is still quoted whole; one byte more brings the shortened form.
  const std::string limit(kQuoteLimit, 'a');
  const std::string huge(3 << 20, 'a');
  // A two-byte character straddling the cut is left out whole.
  const std::string straddle = std::string(kQuoteLimit - 1, 'a') + "\xc3\xa9" + "tail";
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {limit, "\"" + limit + "\""},
      {limit + "b", "\"" + limit + "\"... (257 bytes)"},
      {huge, "\"" + limit + "\"... (3145728 bytes)"},
      {straddle, "\"" + std::string(kQuoteLimit - 1, 'a') + "\"... (" + std::to_string(straddle.size()) + " bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in.size();
  // Shortening applies to each element on its own, so the short one stays complete.
  EXPECT_EQ(QuoteList({"x", huge}), "[\"x\" \"" + limit + "\"... (3145728 bytes)]");

  // The serialising form keeps every byte.
  std::string full;
  AppendQuoted(full, huge);
  // The letters need no escapes, so the two quotes are the only bytes added.
  EXPECT_EQ(full.size(), huge.size() + 2);
}

}  // namespace
}  // namespace base

/*
 * Checks the chart by looking for fragments of the SVG text, with coordinates worked out by hand
 * from the margins and the chart size. The two helpers build a fixed series and a window given in
 * seconds, while point times are written in nanoseconds.
 */
#include "host/web/chart_svg.h"

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int64_t kS = 1'000'000'000;

data::Series series(std::vector<data::Point> points) {
  data::Series s;
  s.Ref = {model::EntityRef("local/kafka%2Ftopic/orders"), "kafka.messages_in"};
  s.Unit = model::Unit("per_second");
  s.Points = std::move(points);
  return s;
}

data::TimeWindow window(int64_t from, int64_t to) {
  return {base::Time::FromUnixNanos(from * kS), base::Time::FromUnixNanos(to * kS)};
}

// The last point lies one nanosecond before the end because the window excludes its end; rounded
// to one decimal it still reaches x 314.0. The value 10 is half of the range 0 to 20, hence y
// 46.0.
TEST(ChartSvgTest, PointsSpanThePlotAndTheLatestValueShowsWithItsUnit) {
  // 0..100 s across a 300-wide chart: the plot runs from x 44 to 314.
  std::string svg = ChartSvg(series({{0, 0}, {50 * kS, 10}, {100 * kS - 1, 20}}), window(0, 100), {320, 90});
  EXPECT_THAT(svg, HasSubstr(R"(data-metric="kafka.messages_in")"));
  EXPECT_THAT(svg, HasSubstr(R"(points="44.0,76.0 179.0,46.0 314.0,16.0")"));
  EXPECT_THAT(svg, HasSubstr(">20 per_second</text>"));
  EXPECT_THAT(svg, HasSubstr(">-2m</text>"));
  EXPECT_THAT(svg, Not(HasSubstr("no points")));
}

// Only the point at 20 s survives; the one at exactly 100 s falls on the excluded end.
TEST(ChartSvgTest, PointsOutsideTheWindowAndNotANumberAreLeftOut) {
  std::string svg =
      ChartSvg(series({{-5 * kS, 1000}, {10 * kS, NAN}, {20 * kS, 5}, {100 * kS, 1000}}), window(0, 100), {320, 90});
  EXPECT_THAT(svg, HasSubstr(">5 per_second</text>"));
  // Had a value of 1000 leaked in, it would have become the top label.
  EXPECT_THAT(svg, Not(HasSubstr("1e+03")));
  EXPECT_THAT(svg, Not(HasSubstr(">1k<")));
  // A single point gets a dot, a line of one point being invisible.
  EXPECT_THAT(svg, HasSubstr("<circle"));
}

TEST(ChartSvgTest, NoPointsSaysSo) {
  std::string svg = ChartSvg(series({}), window(0, 3600));
  EXPECT_THAT(svg, HasSubstr("no points in this window"));
  EXPECT_THAT(svg, Not(HasSubstr("<polyline")));
}

// Equal values of zero would give 0/0 in the scaling, printed as "nan", without the widened range.
TEST(ChartSvgTest, AFlatLineStillHasARange) {
  std::string svg = ChartSvg(series({{10 * kS, 0}, {20 * kS, 0}}), window(0, 100));
  EXPECT_THAT(svg, Not(HasSubstr("nan")));
  EXPECT_THAT(svg, HasSubstr("<polyline"));
}

TEST(ChartSvgTest, TextIsEscapedAndNumbersShortened) {
  data::Series s = series({{1, 1}});
  s.Ref.Metric = "a<b&\"c\"";
  EXPECT_THAT(ChartSvg(s, window(0, 10)), HasSubstr("a&lt;b&amp;&quot;c&quot;"));
  // Covers both sides of the first suffix threshold, a negative value and one that is not finite.
  struct {
    double v;
    const char* want;
  } cases[] = {{0, "0"}, {12.345, "12.3"}, {999, "999"}, {1250, "1.25k"}, {-2.5e6, "-2.5M"}, {3e9, "3G"}, {NAN, "-"}};
  for (const auto& c : cases) EXPECT_EQ(ShortNumber(c.v), c.want) << c.v;
}

}  // namespace
}  // namespace web

// A small line chart of one series as an SVG document the page can place
// as it is: the points over a time window, the range of the values at the
// left and the latest value with its unit in the corner.
#ifndef TELDRIX_HOST_WEB_CHART_SVG_H_
#define TELDRIX_HOST_WEB_CHART_SVG_H_

#include <string>
#include <string_view>

#include "sdk/data/series.h"
#include "sdk/data/window.h"

namespace web {

struct ChartSize {
  int width = 320;
  int height = 90;
};

// Points outside `window` are left out. A series without points in the
// window says so instead of drawing a line.
std::string ChartSvg(const data::Series& series, const data::TimeWindow& window, ChartSize size = {});

// `s` with the five characters XML gives a meaning escaped.
std::string XmlEscape(std::string_view s);

// A value for a chart's labels: up to three significant decimals, and a
// k/M/G suffix past a thousand ("1.25k").
std::string ShortNumber(double v);

}  // namespace web

#endif  // TELDRIX_HOST_WEB_CHART_SVG_H_

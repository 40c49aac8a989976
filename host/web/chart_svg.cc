/*
 * Builds the chart by appending SVG text to one string in drawing order: frame and name first,
 * then either a notice that ends the document or the line, its scale labels and the footer. Points
 * are filtered before anything is measured, so the scaling sees only finite values inside the
 * window. Names and units pass through XmlEscape and printed values through ShortNumber.
 */
#include "host/web/chart_svg.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace web {
namespace {

// Room for the labels around the plot.
constexpr double kLeft = 44, kRight = 6, kTop = 16, kBottom = 14;

}  // namespace

std::string XmlEscape(std::string_view s) {
  std::string out;
  // One pass over the input, so the '&' of an entity just written is not escaped again.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ShortNumber(double v) {
  if (!std::isfinite(v)) return "-";
  const char* suffix = "";
  double a = std::fabs(v);
  // The size is judged on the magnitude, so negative values scale too: -2.5e6 becomes "-2.5M".
  if (a >= 1e9) {
    v /= 1e9;
    suffix = "G";
  } else if (a >= 1e6) {
    v /= 1e6;
    suffix = "M";
  } else if (a >= 1e3) {
    v /= 1e3;
    suffix = "k";
  }
  std::string text = fmt::format("{:.3g}", v);
  return text + suffix;
}

std::string ChartSvg(const data::Series& series, const data::TimeWindow& window, ChartSize size) {
  const double w = size.width, h = size.height;
  std::string out = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" "
      "data-metric=\"{}\">",
      size.width, size.height, size.width, size.height, XmlEscape(series.Ref.Metric));
  out += fmt::format("<title>{}</title>", XmlEscape(series.Ref.Metric));
  out += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#fafafa\" stroke=\"#dddddd\"/>", kLeft,
                     kTop, w - kLeft - kRight, h - kTop - kBottom);
  out += fmt::format("<text x=\"{}\" y=\"11\" font-size=\"11\" font-family=\"sans-serif\">{}</text>", kLeft,
                     XmlEscape(series.Ref.Metric));

  std::vector<data::Point> points;
  for (const data::Point& p : series.Points) {
    // A NaN or infinity let through here would spoil the minimum, the maximum and every coordinate
    // computed from them.
    if (window.Contains(p.T) && std::isfinite(p.V)) points.push_back(p);
  }
  if (points.empty()) {
    out += fmt::format(
        "<text class=\"empty\" x=\"{}\" y=\"{}\" font-size=\"10\" font-family=\"sans-serif\" fill=\"#777777\">no "
        "points in this window</text></svg>",
        kLeft + 6, kTop + (h - kTop - kBottom) / 2 + 3);
    return out;
  }

  auto [lo, hi] = std::minmax_element(points.begin(), points.end(),
                                      [](const data::Point& a, const data::Point& b) { return a.V < b.V; });
  // The scale starts at zero unless a value is negative. Only the lower end is pulled to zero:
  // values of -5 and -2 give the range -5 to -2.
  double min = std::min(0.0, lo->V), max = hi->V;
  // A flat line at or below zero would have no height and y would divide by zero; all zeros get
  // the range 0 to 1.
  if (max <= min) max = min + 1;
  const double t0 = double(window.From.UnixNanos()), t1 = double(window.To.UnixNanos());
  const double span = t1 > t0 ? t1 - t0 : 1;
  auto x = [&](int64_t t) { return kLeft + (double(t) - t0) / span * (w - kLeft - kRight); };
  // SVG's y grows downwards, hence the 1 minus. At height 90 the plot is 60 high, so 10 in a range
  // of 0 to 20 lands at 16 + 0.5 * 60 = 46.
  auto y = [&](double v) { return kTop + (1 - (v - min) / (max - min)) * (h - kTop - kBottom); };

  std::string line;
  for (const data::Point& p : points) line += fmt::format("{:.1f},{:.1f} ", x(p.T), y(p.V));
  // Drops the trailing space; the early return above guarantees that the line is not empty.
  line.pop_back();
  out += fmt::format("<polyline class=\"line\" fill=\"none\" stroke=\"#1565c0\" stroke-width=\"1.5\" points=\"{}\"/>",
                     line);
  if (points.size() == 1) {
    out +=
        fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2\" fill=\"#1565c0\"/>", x(points[0].T), y(points[0].V));
  }
  const char* label =
      "<text x=\"{}\" y=\"{:.1f}\" font-size=\"9\" font-family=\"sans-serif\" text-anchor=\"end\" "
      "fill=\"#555555\">{}</text>";
  out += fmt::format(fmt::runtime(label), kLeft - 3, kTop + 7, ShortNumber(max));
  out += fmt::format(fmt::runtime(label), kLeft - 3, h - kBottom, ShortNumber(min));
  std::string unit = series.Unit.str().empty() ? "" : " " + series.Unit.str();
  // The value shown is the last in the order of the series, which is the latest only if its points
  // are sorted by time.
  out += fmt::format(
      "<text class=\"last\" x=\"{}\" y=\"11\" font-size=\"11\" font-family=\"sans-serif\" text-anchor=\"end\" "
      "font-weight=\"bold\">{}{}</text>",
      w - kRight, ShortNumber(points.back().V), XmlEscape(unit));
  // Nanoseconds to whole minutes, rounded: a window of 100 s is 1.67 minutes and reads "-2m".
  int minutes = int(std::lround(span / 6e10));
  out += fmt::format(
      "<text x=\"{}\" y=\"{}\" font-size=\"9\" font-family=\"sans-serif\" fill=\"#777777\">-{}m</text>"
      "<text x=\"{}\" y=\"{}\" font-size=\"9\" font-family=\"sans-serif\" fill=\"#777777\" "
      "text-anchor=\"end\">now</text></svg>",
      kLeft, h - 2, minutes, w - kRight, h - 2);
  return out;
}

}  // namespace web

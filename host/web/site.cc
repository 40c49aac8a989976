#include "host/web/site.h"

#include "host/web/graph_layout.h"
#include "host/web/page_assets.h"
#include "host/web/page_json.h"

namespace web {
namespace {

constexpr char kJson[] = "application/json";

}  // namespace

Answer Text(int status, std::string text) { return Answer{status, "text/plain; charset=utf-8", std::move(text)}; }

Answer Site::Asset(std::string_view path) {
  if (path == "/" || path == "/index.html") return Answer{200, "text/html; charset=utf-8", kIndexHtml};
  if (path == "/page.js") return Answer{200, "text/javascript; charset=utf-8", kPageJs};
  if (path == "/page.css") return Answer{200, "text/css; charset=utf-8", kPageCss};
  return Text(404, "no such page: " + std::string(path) + "\n");
}

Answer Site::World() const { return Answer{200, kJson, live_.WorldJson()}; }

Answer Site::Graph() {
  uint64_t version = 0;
  std::string dot = live_.Dot(&version);
  std::lock_guard<std::mutex> lock(mu_);
  if (version != drawn_) {
    std::string svg;
    if (base::Error err = LayoutSvg(dot, &svg)) return Text(500, "the graph cannot be drawn: " + err.Text() + "\n");
    svg_ = std::move(svg);
    drawn_ = version;
  }
  return Answer{200, "image/svg+xml", svg_};
}

Answer Site::Entity(std::string_view ref) const {
  if (ref.empty()) return Text(400, "which entity? ask for /api/entity?ref=<entity reference>\n");
  std::string json, kind;
  if (!live_.Entity(ref, &json, &kind)) return Text(404, "no entity " + std::string(ref) + " in the world\n");
  return Answer{200, kJson, json};
}

Answer Site::Series(std::string_view ref, base::Time now) const {
  if (ref.empty()) return Text(400, "which entity? ask for /api/series?ref=<entity reference>\n");
  std::string json, kind;
  if (!live_.Entity(ref, &json, &kind)) return Text(404, "no entity " + std::string(ref) + " in the world\n");
  data::TimeWindow window{now.Add(-base::kHour), now.Add(base::kSecond)};
  std::vector<data::Series> series;
  Answer failed = series_(model::EntityRef(ref), kind, window, &series);
  if (failed.status != 200) return failed;
  return Answer{200, kJson, ChartsJson(series, window)};
}

}  // namespace web

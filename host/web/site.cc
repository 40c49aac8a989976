/*
 * Turns the page's requests into a status, a content type and a body, without touching HTTP
 * itself. Parameters are checked first, then LiveWorld supplies the data; refusals come back as
 * plain text. Graph also keeps a small cache of layouts, keyed by the DOT text of the scene and
 * guarded by mu_, because the server calls in from several worker threads.
 */
#include "host/web/site.h"

#include <charconv>

#include "host/web/graph_layout.h"
#include "host/web/page_assets.h"
#include "host/web/page_json.h"

namespace web {
namespace {

constexpr char kJson[] = "application/json";

// Layouts kept: the overview and the neighbourhoods of the last few
// entities selected, by one or more pages.
constexpr size_t kLayoutsKept = 16;

}  // namespace

Answer Text(int status, std::string text) { return Answer{status, "text/plain; charset=utf-8", std::move(text)}; }

// The path is compared whole and is not used to open a file.
Answer Site::Asset(std::string_view path) {
  if (path == "/" || path == "/index.html") return Answer{200, "text/html; charset=utf-8", kIndexHtml};
  if (path == "/page.js") return Answer{200, "text/javascript; charset=utf-8", kPageJs};
  if (path == "/page.css") return Answer{200, "text/css; charset=utf-8", kPageCss};
  return Text(404, "no such page: " + std::string(path) + "\n");
}

Answer Site::World() const { return Answer{200, kJson, live_.WorldJson()}; }

// The lock is held for the lookup and again for the insertion, but not during the layout, so a
// slow one does not hold up other requests. Two requests that miss together therefore each make a
// layout and each count it.
Answer Site::Graph(std::string_view focus) {
  Scene scene = live_.SceneFor(focus);
  std::string dot = SceneDot(scene);
  std::shared_ptr<const Layout> layout;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = layouts_.begin(); it != layouts_.end(); ++it) {
      if (it->dot != dot) continue;
      // Sharing ownership keeps the layout alive after the lock is released, even if another
      // request drops it from the list.
      layout = it->layout;
      layouts_.splice(layouts_.begin(), layouts_, it);
      break;
    }
  }
  if (layout == nullptr) {
    auto made = std::make_shared<Layout>();
    // A failure is not kept, so the next request for the same graph tries again.
    if (base::Error err = LayoutGraph(dot, made.get())) {
      return Text(500, "the graph cannot be laid out: " + err.Text() + "\n");
    }
    layout = made;
    std::lock_guard<std::mutex> lock(mu_);
    laidOut_++;
    layouts_.push_front({std::move(dot), layout});
    // The seventeenth layout pushes out the one unused for longest.
    if (layouts_.size() > kLayoutsKept) layouts_.pop_back();
  }
  // The scene is the one just taken, so statuses are current even when the layout is an old one.
  return Answer{200, kJson, SceneJson(scene, *layout)};
}

Answer Site::List(std::string_view text, std::string_view status, std::string_view kind, std::string_view limit) const {
  ListQuery q;
  q.text = std::string(text);
  q.kind = std::string(kind);
  // Rank 4 is shared by "ok" and by texts such as "bad", hence the separate test for "ok";
  // "unhealthy" is a filter, not a status.
  if (!status.empty() && status != "unhealthy" && StatusRank(status) == 4 && status != "ok") {
    return Text(400, "status " + std::string(status) + "? ask for ok, warn, crit, down, unknown or unhealthy\n");
  }
  q.status = std::string(status);
  if (!limit.empty()) {
    size_t n = 0;
    auto [end, ec] = std::from_chars(limit.data(), limit.data() + limit.size(), n);
    // The whole text must be a number: "1e3" stops at the "e" and is refused, as is "-1", since n
    // is unsigned.
    if (ec != std::errc() || end != limit.data() + limit.size() || n < 1 || n > 2000) {
      return Text(400, "limit " + std::string(limit) + "? ask for a number from 1 to 2000\n");
    }
    q.limit = n;
  }
  return Answer{200, kJson, live_.ListJson(q)};
}

uint64_t Site::layouts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return laidOut_;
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
  // The extra second at the end lets a point stamped exactly `now` fall inside.
  data::TimeWindow window{now.Add(-base::kHour), now.Add(base::kSecond)};
  std::vector<data::Series> series;
  Answer failed = series_(model::EntityRef(ref), kind, window, &series);
  if (failed.status != 200) return failed;
  // The charts start at the entity's first point, so that an entity seen
  // for minutes only does not have its points squeezed to the right edge.
  base::Time first;
  // Looks at the front point of each series, which relies on points being in time order. A zero
  // `first` means none was found yet.
  for (const data::Series& s : series) {
    if (!s.Points.empty() && (first.IsZero() || s.Points.front().Time() < first)) first = s.Points.front().Time();
  }
  // The start moves forward only: with a first point ten minutes old the charts span those ten
  // minutes, and with no points they keep the full hour.
  if (!first.IsZero() && window.From < first) window.From = first;
  return Answer{200, kJson, ChartsJson(series, window)};
}

}  // namespace web

// The page's answers, apart from the HTTP server that carries them: the
// assets, the world's state, the graph drawn by Graphviz, an entity, and an
// entity's series over the last hour. Every failure is an answer with a
// status and a text a person can read.
#ifndef TELDRIX_HOST_WEB_SITE_H_
#define TELDRIX_HOST_WEB_SITE_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "host/web/live_world.h"
#include "sdk/data/series.h"
#include "sdk/data/window.h"
#include "sdk/model/entity_ref.h"

namespace web {

struct Answer {
  int status = 200;
  std::string type;  // the content type
  std::string body;
};

// How the series of an entity are fetched from its module: fills `out`, or
// returns a failed answer (the module is down, the query failed).
using SeriesSource = std::function<Answer(const model::EntityRef& ref, const std::string& kind,
                                          const data::TimeWindow& window, std::vector<data::Series>* out)>;

class Site {
 public:
  Site(const LiveWorld& live, SeriesSource series) : live_(live), series_(std::move(series)) {}

  // The asset at `path` ("/", "/page.js", "/page.css"); 404 otherwise.
  static Answer Asset(std::string_view path);
  Answer World() const;
  // The graph as SVG, laid out again only when the world changed.
  Answer Graph();
  Answer Entity(std::string_view ref) const;
  // The entity's series from `now` back one hour, as charts.
  Answer Series(std::string_view ref, base::Time now) const;

 private:
  const LiveWorld& live_;
  const SeriesSource series_;
  std::mutex mu_;  // the cached drawing
  uint64_t drawn_ = UINT64_MAX;
  std::string svg_;
};

// A plain-text answer.
Answer Text(int status, std::string text);

}  // namespace web

#endif  // TELDRIX_HOST_WEB_SITE_H_

// The page's answers, apart from the HTTP server that carries them: the
// assets, the world's state, the graph drawn by Graphviz, an entity, and an
// entity's series over the last hour. Every failure is an answer with a
// status and a text a person can read.
#ifndef TELDRIX_HOST_WEB_SITE_H_
#define TELDRIX_HOST_WEB_SITE_H_

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "host/web/graph_layout.h"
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
  // The graph around `focus` (all of it, or the overview, when empty) as
  // JSON with its layout. A layout is kept for the few latest structures
  // drawn: a world whose entities and edges stay the same is not laid out
  // again, whatever their statuses and traffic do.
  Answer Graph(std::string_view focus);
  // The entities matching the page's search and filters: the query's
  // parameters as the page sends them (q, status, kind, limit); 400 for a
  // status or limit it cannot take.
  Answer List(std::string_view text, std::string_view status, std::string_view kind, std::string_view limit) const;
  // How many layouts were made so far.
  uint64_t layouts() const;
  Answer Entity(std::string_view ref) const;
  // The entity's series from `now` back one hour, as charts.
  Answer Series(std::string_view ref, base::Time now) const;

 private:
  const LiveWorld& live_;
  const SeriesSource series_;
  mutable std::mutex mu_;  // the layouts kept
  struct kept {
    std::string dot;
    std::shared_ptr<const Layout> layout;
  };
  std::list<kept> layouts_;  // the latest used first
  uint64_t laidOut_ = 0;
};

// A plain-text answer.
Answer Text(int status, std::string text);

}  // namespace web

#endif  // TELDRIX_HOST_WEB_SITE_H_

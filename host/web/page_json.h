// The JSON documents the page reads: the state of the world (modules with
// their health, the latest events), one entity with its attributes and
// edges, and an entity's series drawn as charts.
#ifndef TELDRIX_HOST_WEB_PAGE_JSON_H_
#define TELDRIX_HOST_WEB_PAGE_JSON_H_

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "base/time.h"
#include "sdk/data/series.h"
#include "sdk/data/window.h"
#include "sdk/model/edge.h"
#include "sdk/model/entity.h"
#include "sdk/model/event.h"
#include "host/web/graph_layout.h"
#include "host/web/scene.h"

namespace web {

// One attempt to start a module again after its process ended.
struct RestartView {
  base::Time at;        // when it was made
  std::string reason;   // why: how the process ended
  std::string outcome;  // "running again (pid 123)", or what failed
};

// What the page shows of one module.
struct ModuleView {
  std::string name;
  std::string kind;
  int received = 0;  // change sets so far
  base::Time last;   // when the latest arrived; zero before the first
  // The module is down: its Run stream ended or it does not answer.
  bool down = false;
  std::string problem;  // why it is down, or why its health is unknown
  // Its latest health record, when it answered.
  bool answered = false;
  bool disconnected = false;
  bool hasError = false;
  std::string error;
  std::string note;
  int entities = 0;
  int edges = 0;
  // Its cluster entity says it is not connected.
  bool clusterDown = false;
  // When the latest change set came that was read while the module was up
  // and connected; zero before the first.
  base::Time lastGood;
  std::vector<RestartView> restarts;  // oldest first, the latest few
  std::string restartNext;            // "in 4s", while one is waiting

  // Whether the world shown for it is older than its latest poll.
  bool Stale() const;
  // What is wrong, in plain words; "" when nothing is.
  std::string Trouble() const;
};

// {"version":N,"modules":[...],"events":[...]}: the events newest first.
std::string WorldJson(uint64_t version, const std::vector<ModuleView>& modules, const std::deque<model::Event>& events);

// {"ref":...,"kind":...,"name":...,"status":...,"reason":...,"attrs":[{"key","value"}],
//  "edges":[{"from","to","rel","label","peer"}]}: the attributes in key
// order; "peer" is the display name of the edge's other end, from `names`
// (by reference), or its reference when `names` has none.
std::string EntityJson(const model::Entity& e, const std::vector<model::Edge>& edges,
                       const std::map<std::string, std::string>& names = {});

// {"from":...,"to":...,"charts":[{"metric","unit","points","svg"}]}: one
// chart per series, in the order given.
std::string ChartsJson(const std::vector<data::Series>& series, const data::TimeWindow& window);

// The scene laid out: {"mode","focus","focusFound","entities","width","height",
//  "nodes":[{"ref","name","kind","status","reason","detail","x","y","w","h",
//            "focus","missing","stale","asOf"}],
//  "edges":[{"id","from","to","rel","label","traffic","path"}],
//  "hidden":[{"kind","count","unhealthy"}]}
std::string SceneJson(const Scene& scene, const Layout& layout);

// {"error":"..."}: what the page shows in place of an answer.
std::string ErrorJson(const std::string& message);

}  // namespace web

#endif  // TELDRIX_HOST_WEB_PAGE_JSON_H_

// What the page's graph shows: the entities and edges picked from the
// worlds, bounded in number whatever the size of the world.
//
// Without a focus the whole world is drawn while it stays readable (up to
// `SceneLimits::whole` entities); above that an overview draws the
// clusters, their brokers and the entities that are not ok (up to
// `SceneLimits::neighbours`), and counts by kind what it leaves out. With a
// focus, its neighbourhood: the entity, what it shares an edge with, and
// for a group the brokers its topics run on; at most
// `SceneLimits::neighbours` of them, the unhealthy first, the rest counted.
//
// Names never go to Graphviz: the layout sees node numbers and box sizes
// only (SceneDot), and the page writes the names into its drawing itself.
#ifndef TELDRIX_HOST_WEB_SCENE_H_
#define TELDRIX_HOST_WEB_SCENE_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "host/world_view.h"

namespace web {

// Whether a module's world is as of its latest poll, and if not since when.
struct Freshness {
  bool stale = false;
  base::Time asOf;  // the last good poll; zero when there was none
};

struct SceneNode {
  std::string ref;
  std::string name;
  std::string kind;
  std::string status;  // "ok", "warn", "crit", "down", "unknown"
  std::string reason;
  std::string detail;  // a topic's produce rate, a group's lag
  int layer = -1;      // 0 cluster, 1 broker, 2 topic, 3 group; -1 other
  bool focus = false;
  bool missing = false;  // an edge's end the world does not hold
  Freshness fresh;
};

struct SceneEdge {
  size_t from = 0, to = 0;  // into Scene::nodes
  std::string rel;
  std::string label;  // "lag 12 (3s)\n20 messages/s" on talks_to; empty elsewhere
  bool traffic = false;
};

struct Scene {
  std::string mode;   // "world", "overview" or "neighbourhood"
  std::string focus;  // the focus's reference; empty without one
  bool focusFound = false;
  std::vector<SceneNode> nodes;
  std::vector<SceneEdge> edges;
  // What was left out, by kind: how many, and how many of them not ok.
  struct Hidden {
    size_t count = 0;
    size_t unhealthy = 0;
  };
  std::map<std::string, Hidden> hidden;
  size_t entities = 0;  // in every world together
};

struct SceneLimits {
  size_t whole = 60;       // the whole world is drawn up to this many entities
  size_t neighbours = 60;  // at most this many entities beside the focus
};

// One world with its module's freshness.
struct SceneSource {
  const host::WorldView* world;
  Freshness fresh;
};

// Picks the scene for `focus` (empty: none).
Scene SelectScene(const std::vector<SceneSource>& worlds, std::string_view focus, const SceneLimits& limits = {});

// The scene's structure as DOT for the layout: nodes n0, n1, ... as boxes
// sized for their (shortened) labels, ranks by layer, and the edges. The
// text depends on the structure alone, so it is the key of a laid-out
// drawing: statuses and traffic change nothing in it.
std::string SceneDot(const Scene& scene);

// How much of a name the drawing shows; the rest is in its tooltip.
constexpr size_t kShownNameChars = 28;

// The status levels from the worst down, for sorting: crit 0, down 1,
// warn 2, unknown 3, ok 4.
int StatusRank(std::string_view status);

// The label of a talks_to edge from its attributes and traffic, "" for
// other relations.
std::string EdgeLabel(const model::Edge& e);

}  // namespace web

#endif  // TELDRIX_HOST_WEB_SCENE_H_

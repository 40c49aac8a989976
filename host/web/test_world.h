// Kafka worlds for the page's tests: a small one (a cluster, two brokers,
// the second down, a topic that runs on both and a group that reads it), a
// large synthetic one of any size, and groups with hostile names.
#ifndef TELDRIX_HOST_WEB_TEST_WORLD_H_
#define TELDRIX_HOST_WEB_TEST_WORLD_H_

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "sdk/model/attr_map.h"
#include "sdk/model/change_set.h"
#include "sdk/model/entity_ref.h"
#include "sdk/model/traffic.h"

namespace web::testing {

inline model::Entity entity(const std::string& kind, const std::string& native, const std::string& name,
                            model::StatusLevel level, std::string reason = "", model::AttrMap attrs = {}) {
  model::Entity e;
  std::string escaped = kind;
  escaped.replace(escaped.find('/'), 1, "%2F");
  e.Ref = model::EntityRef("local/" + escaped + "/" + native);
  e.Kind = model::Kind(kind);
  e.Name = name;
  e.Status = {level, std::move(reason)};
  e.Attrs = std::move(attrs);
  e.Source = model::ModuleID("local");
  return e;
}

// An entity whose native id is `name` itself, escaped in its reference as
// the module escapes it.
inline model::Entity named(const std::string& kind, const std::string& name, model::StatusLevel level,
                           std::string reason = "", model::AttrMap attrs = {}) {
  model::Entity e = entity(kind, "x", name, level, std::move(reason), std::move(attrs));
  if (base::Error err = model::NewEntityRef("local", model::Kind(kind), name, &e.Ref)) {
    std::fprintf(stderr, "test world: %s\n", err.Text().c_str());
    std::abort();
  }
  return e;
}

inline model::Edge edge(const model::Entity& from, const model::Entity& to, const std::string& rel,
                        model::Traffic traffic = {}) {
  model::Edge e;
  e.From = from.Ref;
  e.To = to.Ref;
  e.Rel = model::Relation(rel);
  e.Weight = 1;
  e.Source = model::ModuleID("local");
  e.Traffic = traffic;
  return e;
}

// The one module of the tests, as LiveWorld takes it.
inline std::vector<std::pair<std::string, std::string>> modules() { return {{"local", "kafka"}}; }

struct World {
  model::Entity cluster = entity("kafka/cluster", "c1", "c1", model::StatusOK, "",
                                 {{"brokers", model::Number(2).In(model::Unit("count"))}});
  model::Entity b1 = entity("kafka/broker", "1", "127.0.0.1:9092", model::StatusOK, "",
                            {{"node_id", model::Number(1)}, {"host", model::Text("127.0.0.1")}});
  model::Entity b2 = entity("kafka/broker", "2", "127.0.0.1:9093", model::StatusDown, "left the cluster's metadata");
  model::Entity orders = entity("kafka/topic", "orders", "orders", model::StatusWarn, "1 partition under-replicated",
                                {{"messages_in", model::Number(19.96).In(model::Unit("per_second"))},
                                 {"partitions", model::Number(3).In(model::Unit("count"))}});
  model::Entity billing =
      entity("kafka/group", "billing", "billing", model::StatusOK, "", {{"state", model::Text("Stable")}});

  model::ChangeSet snapshot() const {
    model::ChangeSet cs;
    cs.Upserts = {cluster, b1, b2, orders, billing};
    cs.Edges = {edge(cluster, b1, "parent_of"),
                edge(cluster, b2, "parent_of"),
                edge(cluster, orders, "parent_of"),
                edge(cluster, billing, "parent_of"),
                edge(orders, b1, "runs_on"),
                edge(orders, b2, "runs_on"),
                edge(orders, billing, "talks_to", {20, model::TrafficMessages})};
    return cs;
  }
};

// A synthetic cluster: `brokers` brokers, `topics` topics ("topic-00042")
// each on two brokers, `groups` groups ("group-00042") each reading two
// topics with lag on its edges. Every 97th topic is under-replicated
// (warn), every 211th group is behind (crit); the rest are ok.
inline model::ChangeSet LargeWorld(int topics, int groups, int brokers = 3) {
  auto n = [](const char* prefix, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s-%05d", prefix, i);
    return std::string(text);
  };
  model::ChangeSet cs;
  model::Entity cluster = entity("kafka/cluster", "big", "big", model::StatusOK);
  cs.Upserts.push_back(cluster);
  std::vector<model::Entity> bs, ts;
  for (int b = 1; b <= brokers; ++b) {
    bs.push_back(entity("kafka/broker", std::to_string(b), "10.0.0." + std::to_string(b) + ":9092", model::StatusOK));
    cs.Upserts.push_back(bs.back());
    cs.Edges.push_back(edge(cluster, bs.back(), "parent_of"));
  }
  for (int t = 0; t < topics; ++t) {
    bool warn = t % 97 == 13;
    ts.push_back(entity("kafka/topic", n("topic", t), n("topic", t), warn ? model::StatusWarn : model::StatusOK,
                        warn ? "1 partition under-replicated" : "",
                        {{"messages_in", model::Number(t % 50).In(model::Unit("per_second"))},
                         {"partitions", model::Number(5).In(model::Unit("count"))}}));
    cs.Upserts.push_back(ts.back());
    cs.Edges.push_back(edge(cluster, ts.back(), "parent_of"));
    cs.Edges.push_back(edge(ts.back(), bs[t % brokers], "runs_on"));
    if (brokers > 1) cs.Edges.push_back(edge(ts.back(), bs[(t + 1) % brokers], "runs_on"));
  }
  for (int g = 0; g < groups && topics > 0; ++g) {
    bool behind = g % 211 == 7;
    double lag = behind ? 120000 : g % 5;
    model::Entity group =
        entity("kafka/group", n("group", g), n("group", g), behind ? model::StatusCrit : model::StatusOK,
               behind ? "lag 120000" : "",
               {{"state", model::Text("Stable")}, {"lag", model::Number(lag).In(model::Unit("count"))}});
    cs.Upserts.push_back(group);
    cs.Edges.push_back(edge(cluster, group, "parent_of"));
    for (int k = 0; k < 2; ++k) {
      model::Edge e = edge(ts[(2 * g + k) % topics], group, "talks_to", {double(g % 30), model::TrafficMessages});
      e.Attrs = {{"lag", model::Number(lag / 2).In(model::Unit("count"))},
                 {"lag_seconds", model::Number(behind ? 900 : 1).In(model::Unit("seconds"))}};
      cs.Edges.push_back(e);
    }
  }
  return cs;
}

// Group names a page must carry exactly: entities Graphviz would decode,
// markup, quotes, control characters, non-ASCII, and a very long one.
inline std::vector<std::string> HostileNames() {
  return {
      "billing",
      "bill&#105;ng",
      "&foo;",
      "a&amp;b",
      "<script>alert(1)</script>",
      "<img src=x onerror=alert(1)>",
      "\"quoted\" and 'single'",
      "line\nbreak",
      "tab\there",
      "ünïcødé 名前 🚀",
      "back\\slash \\N \\l",
      "]]><!-- -->",
      "%2F/50%",
      "  spaced  ",
      std::string(300, 'x') + "-long",
  };
}

// A cluster with one topic read by a group of each hostile name.
inline model::ChangeSet HostileWorld() {
  model::ChangeSet cs;
  model::Entity cluster = entity("kafka/cluster", "c1", "c1", model::StatusOK);
  model::Entity topic = entity("kafka/topic", "orders", "orders", model::StatusOK);
  cs.Upserts = {cluster, topic};
  cs.Edges.push_back(edge(cluster, topic, "parent_of"));
  for (const std::string& name : HostileNames()) {
    model::Entity g = named("kafka/group", name, model::StatusOK);
    cs.Upserts.push_back(g);
    cs.Edges.push_back(edge(topic, g, "talks_to", {1, model::TrafficMessages}));
  }
  return cs;
}

}  // namespace web::testing

#endif  // TELDRIX_HOST_WEB_TEST_WORLD_H_

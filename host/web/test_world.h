// A small Kafka world for the page's tests: a cluster, two brokers (the
// second down), a topic that runs on both and a group that reads it.
#ifndef TELDRIX_HOST_WEB_TEST_WORLD_H_
#define TELDRIX_HOST_WEB_TEST_WORLD_H_

#include <string>
#include <utility>
#include <vector>

#include "sdk/model/change_set.h"
#include "sdk/model/traffic.h"
#include "sdk/model/value.h"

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
  model::Entity billing = entity("kafka/group", "billing", "billing", model::StatusOK, "",
                                 {{"state", model::Text("Stable")}});

  model::ChangeSet snapshot() const {
    model::ChangeSet cs;
    cs.Upserts = {cluster, b1, b2, orders, billing};
    cs.Edges = {edge(cluster, b1, "parent_of"),     edge(cluster, b2, "parent_of"),
                edge(cluster, orders, "parent_of"), edge(cluster, billing, "parent_of"),
                edge(orders, b1, "runs_on"),        edge(orders, b2, "runs_on"),
                edge(orders, billing, "talks_to", {20, model::TrafficMessages})};
    return cs;
  }
};

}  // namespace web::testing

#endif  // TELDRIX_HOST_WEB_TEST_WORLD_H_

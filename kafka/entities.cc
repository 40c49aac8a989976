#include "kafka/entities.h"

namespace kafka {

const model::Kind kClusterKind("kafka/cluster");
const model::Kind kTopicKind("kafka/topic");
const model::Kind kBrokerKind("kafka/broker");
const model::Kind kGroupKind("kafka/group");

model::EntityRef ref(const state& s, const model::Kind& kind, std::string_view native) {
  model::EntityRef r;
  // A refused part leaves r empty, which is what callers test for.
  (void)model::NewEntityRef(s.src.str(), kind, native, &r);
  return r;
}

model::EntityRef clusterRef(const state& s) {
  if (!s.last.cluster.empty()) return ref(s, kClusterKind, s.last.cluster);
  if (s.opts == nullptr || s.opts->Brokers.empty()) return {};
  return ref(s, kClusterKind, s.opts->Brokers.front());
}

}  // namespace kafka

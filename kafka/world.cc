#include "kafka/world.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kafka/events.h"

namespace kafka {

namespace {

const model::Relation kParentOf("parent_of");
const model::Relation kRunsOn("runs_on");
const model::Relation kTalksTo("talks_to");

model::Value count(int64_t n) { return model::Number(static_cast<double>(n)).In(model::Unit("count")); }
model::Value perSecond(double v) { return model::Number(v).In(model::Unit("per_second")); }
model::Value seconds(double v) { return model::Number(v).In(model::Unit("seconds")); }
model::Value number(int64_t n) { return model::Number(static_cast<double>(n)); }

// Adds "lag_seconds" when known, and "lag_seconds_estimated" when it was
// extrapolated rather than placed between two samples.
void addTimeLag(model::AttrMap& attrs, const timeLag& l) {
  if (!l.known) return;
  attrs.emplace("lag_seconds", seconds(l.seconds));
  if (l.estimated) attrs.emplace("lag_seconds_estimated", model::Bool(true));
}

bool refBefore(const model::EntityRef& a, const model::EntityRef& b) { return a.str() < b.str(); }

// The non-empty blocks in the order of their first references. Each block
// holds the references of one kind in order; references of different kinds
// never interleave, because their kind texts decide before their native
// IDs, so the blocks in this order are in order as a whole.
template <typename T, typename RefOf>
std::vector<std::vector<T>*> inOrder(std::vector<std::vector<T>*> blocks, RefOf refOf) {
  std::erase_if(blocks, [](const std::vector<T>* b) { return b->empty(); });
  std::sort(blocks.begin(), blocks.end(), [&](const std::vector<T>* a, const std::vector<T>* b) {
    return refBefore(refOf(a->front()), refOf(b->front()));
  });
  return blocks;
}

template <typename T>
void moveBlocks(const std::vector<std::vector<T>*>& blocks, std::vector<T>& out) {
  size_t n = out.size();
  for (const std::vector<T>* b : blocks) n += b->size();
  out.reserve(n);
  for (std::vector<T>* b : blocks) std::move(b->begin(), b->end(), std::back_inserter(out));
}

// Builds one world, in the order the tracker reads fastest (module::World):
// entities by reference, edges by from, to and relation.
//
// The world is assembled in that order rather than sorted: each kind's
// entities come from a map ordered by name, which is the order of their
// references as long as no name needs escaping ('/' and '%', which Kafka
// allows in group IDs but not in topic names); brokers are few and sorted
// apart. An edge starts at the cluster (parent_of) or at a topic (runs_on,
// talks_to). The talks_to edges are found group by group and sorted to
// their topics by the topic's position. Should any of this not hold, the
// final Order() sorts what is out of place, so the order costs at most a
// sort and never correctness.
class builder {
 public:
  explicit builder(const state& s) : s_(s), cluster_(clusterRef(s)), rate_(s.topicRate.begin()),
                                     consumed_(s.consumed.begin()) {}

  module::World build() {
    const poll& last = s_.last;
    topics_.reserve(last.topics.size());
    groups_.reserve(last.groups.size());
    topicAt_.reserve(last.topics.size());
    size_t leaderEdges = 0, readerEdges = 0;
    for (const auto& [name, topic] : last.topics) leaderEdges += std::min(topic.parts.size(), s_.brokers.size() + 1);
    for (const auto& [id, group] : last.groups) readerEdges += group.committed.size();
    leaders_.reserve(leaderEdges);
    readers_.reserve(readerEdges);

    health all;
    for (const auto& [name, topic] : s_.last.topics) {
      health h = topicHealth(topic.parts);
      all += h;
      topicWorld(name, topic, h);
    }
    leadersEnd_.push_back(leaders_.size());
    brokerWorld();
    for (const auto& [id, group] : s_.last.groups) groupWorld(id, group);
    clusterWorld(all);

    std::sort(brokers_.begin(), brokers_.end(),
              [](const model::Entity& a, const model::Entity& b) { return refBefore(a.Ref, b.Ref); });
    auto entityRef = [](const model::Entity& e) -> const model::EntityRef& { return e.Ref; };
    std::vector<std::vector<model::Entity>*> blocks =
        inOrder<model::Entity>({&topics_, &brokers_, &groups_, &cluster_entity_}, entityRef);
    module::World w;
    edges(blocks, w.Edges);
    moveBlocks(blocks, w.Entities);
    w.Order();
    return w;
  }

 private:
  model::Entity& add(std::vector<model::Entity>& block, const model::EntityRef& r, const model::Kind& kind,
                     std::string name, model::Status status, model::AttrMap attrs) {
    model::Entity& e = block.emplace_back();
    e.Ref = r;
    e.Kind = kind;
    e.Name = std::move(name);
    e.Status = std::move(status);
    e.Attrs = std::move(attrs);
    e.Source = s_.src;
    return e;
  }

  // The edges in order: the cluster's to each of its children (every
  // entity but the cluster), and each topic's to its leaders and readers.
  // Every edge is made here, in its final place, so that the world's
  // memory runs in the order in which the tracker and the encoder read it.
  void edges(const std::vector<std::vector<model::Entity>*>& blocks, std::vector<model::Edge>& out) {
    std::vector<model::Edge> fromCluster, fromTopics;
    if (!cluster_.empty()) {
      fromCluster.reserve(topics_.size() + brokers_.size() + groups_.size());
      for (const std::vector<model::Entity>* b : blocks) {
        if (b == &cluster_entity_) continue;
        for (const model::Entity& e : *b) link(fromCluster, cluster_, e.Ref, kParentOf, s_.src);
      }
    }
    // The readers of each topic, in the order of their groups: a counting
    // sort by the topic's position, which keeps that order.
    std::vector<size_t> readersAt(topics_.size() + 1, 0);
    for (const reader& r : readers_) ++readersAt[r.topic + 1];
    for (size_t i = 1; i < readersAt.size(); ++i) readersAt[i] += readersAt[i - 1];
    std::vector<size_t> next(readersAt.begin(), readersAt.end() - 1);
    std::vector<const reader*> byTopic(readers_.size());
    for (const reader& r : readers_) byTopic[next[r.topic]++] = &r;

    fromTopics.reserve(leaders_.size() + readers_.size());
    for (size_t t = 0; t < topics_.size(); ++t) {
      const model::EntityRef& from = topics_[t].Ref;
      auto leaders = leaders_.begin() + static_cast<std::ptrdiff_t>(leadersEnd_[t]);
      auto leadersEnd = leaders_.begin() + static_cast<std::ptrdiff_t>(leadersEnd_[t + 1]);
      auto readers = byTopic.begin() + static_cast<std::ptrdiff_t>(readersAt[t]);
      auto readersEnd = byTopic.begin() + static_cast<std::ptrdiff_t>(readersAt[t + 1]);
      // Brokers and groups are different kinds: one block goes first whole.
      bool readersFirst = leaders != leadersEnd && readers != readersEnd &&
                          refBefore(groups_[(*readers)->group].Ref, brokerRef(leaders->id));
      if (readersFirst) addReaders(from, readers, readersEnd, fromTopics);
      for (; leaders != leadersEnd; ++leaders) {
        // Linked even to a leader the module knows no broker entity for.
        link(fromTopics, from, brokerRef(leaders->id), kRunsOn, s_.src, {{"leaders", count(leaders->partitions)}});
      }
      if (!readersFirst) addReaders(from, readers, readersEnd, fromTopics);
    }
    auto edgeFrom = [](const model::Edge& e) -> const model::EntityRef& { return e.From; };
    moveBlocks(inOrder<model::Edge>({&fromCluster, &fromTopics}, edgeFrom), out);
  }

  template <typename It>
  void addReaders(const model::EntityRef& topic, It begin, It end, std::vector<model::Edge>& out) {
    for (It it = begin; it != end; ++it) {
      const reader& r = **it;
      model::AttrMap attrs;
      if (r.messages.known) attrs.emplace("lag", count(r.messages.sum));
      addTimeLag(attrs, r.time);
      link(out, topic, groups_[r.group].Ref, kTalksTo, s_.src, std::move(attrs), r.traffic);
    }
  }

  void topicWorld(const std::string& name, const topicInfo& topic, const health& h) {
    model::EntityRef r = ref(s_, kTopicKind, name);
    if (r.empty()) return;
    size_t factor = 0;
    for (const auto& [id, part] : topic.parts) factor = std::max(factor, part.replicas.size());
    model::AttrMap attrs{
        {"partitions", count(static_cast<int64_t>(topic.parts.size()))},
        {"replication_factor", number(static_cast<int64_t>(factor))},
        {"offline_partitions", count(h.offline)},
        {"under_replicated", count(h.under)},
    };
    // Figures whose offsets could not be read are left out, not shown as 0.
    if (std::optional<int64_t> n = kept(topic.parts)) attrs.emplace("messages", count(*n));
    // Topics come in name order, and so do the rates: one cursor finds
    // them all.
    while (rate_ != s_.topicRate.end() && rate_->first < name) ++rate_;
    if (rate_ != s_.topicRate.end() && rate_->first == name) attrs.emplace("messages_in", perSecond(rate_->second));
    leadersEnd_.push_back(leaders_.size());
    topicAt_.emplace(name, topics_.size());
    add(topics_, r, kTopicKind, name, status(h), std::move(attrs));
    // The partitions each broker leads.
    size_t first = leaders_.size();
    for (const auto& [id, part] : topic.parts) {
      if (part.leader >= 0) leaders_.push_back({part.leader, 1});
    }
    auto mine = leaders_.begin() + static_cast<std::ptrdiff_t>(first);
    std::sort(mine, leaders_.end(), [](const leader& a, const leader& b) { return a.id < b.id; });
    auto last = mine;
    for (auto it = mine; it != leaders_.end(); ++it) {
      if (it != mine && it->id == last->id) {
        ++last->partitions;
      } else if (it != mine) {
        *++last = *it;
      }
    }
    if (mine != leaders_.end()) leaders_.erase(last + 1, leaders_.end());
    // Node IDs in numeric order are not their references' order ("10"
    // before "9").
    std::sort(mine, leaders_.end(),
              [&](const leader& a, const leader& b) { return refBefore(brokerRef(a.id), brokerRef(b.id)); });
  }

  void brokerWorld() {
    std::map<int32_t, int64_t> leaders = leaderCounts(s_.last), replicas;
    for (const auto& [name, topic] : s_.last.topics) {
      for (const auto& [id, part] : topic.parts) {
        for (int32_t node : part.replicas) ++replicas[node];
      }
    }
    auto countOf = [](const std::map<int32_t, int64_t>& m, int32_t id) -> int64_t {
      auto it = m.find(id);
      return it == m.end() ? 0 : it->second;
    };
    for (const auto& [id, n] : replicas) {
      if (s_.brokers.count(id) == 0) addBroker(id, brokerSeen{}, countOf(leaders, id), n);
    }
    for (const auto& [id, seen] : s_.brokers) addBroker(id, *seen, countOf(leaders, id), countOf(replicas, id));
  }

  // Brokers are named by many edges; each reference is built once.
  const model::EntityRef& brokerRef(int32_t id) {
    auto it = brokerRefs_.find(id);
    if (it == brokerRefs_.end()) it = brokerRefs_.emplace(id, ref(s_, kBrokerKind, std::to_string(id))).first;
    return it->second;
  }

  void addBroker(int32_t id, const brokerSeen& seen, int64_t leaders, int64_t replicas) {
    const model::EntityRef& r = brokerRef(id);
    if (r.empty()) return;
    model::Status st;
    if (seen.seen.IsZero()) {
      st = {model::StatusDown, "named as a replica, but not in the cluster's metadata"};
    } else if (seen.live) {
      st = {model::StatusOK, ""};
    } else {
      st = {model::StatusDown, "left the cluster's metadata"};
    }
    model::AttrMap attrs{
        {"node_id", number(id)},
        {"leaders", count(leaders)},
        {"replicas", count(replicas)},
        {"controller", model::Bool(seen.live && id == s_.last.controller)},
    };
    const brokerInfo& info = seen.info;
    std::string name;
    if (!info.host.empty()) {
      attrs.emplace("host", model::Text(info.host));
      attrs.emplace("port", number(info.port));
      name = fmt::format("{}:{}", info.host, info.port);
    } else {
      name = fmt::format("broker {}", id);
    }
    if (!info.rack.empty()) attrs.emplace("rack", model::Text(info.rack));
    add(brokers_, r, kBrokerKind, std::move(name), std::move(st), std::move(attrs));
  }

  void groupWorld(const std::string& id, const groupInfo& group) {
    model::EntityRef r = ref(s_, kGroupKind, id);
    if (r.empty()) return;
    model::AttrMap attrs{{"state", model::Text(group.state)}};
    // Unknown when the group could not be described lately.
    if (group.members >= 0) attrs.emplace("members", count(group.members));
    if (group.coordinator >= 0) attrs.emplace("coordinator", number(group.coordinator));
    if (!group.protocol.empty()) attrs.emplace("protocol", model::Text(group.protocol));
    lagSum total;
    timeLag time;
    groupLags(s_, group, &lags_, &total, &time);
    if (total.known) attrs.emplace("lag", count(total.sum));
    addTimeLag(attrs, time);
    size_t at = groups_.size();
    add(groups_, r, kGroupKind, id, groupStatus(group.state, total.sum), std::move(attrs));

    for (const topicLag& l : lags_) {
      // Only topics with an entity: a topic whose reference cannot be
      // built has none, and no edges either.
      auto topic = topicAt_.find(*l.topic);
      if (topic == topicAt_.end()) continue;
      // Groups come in order and each one's topics too, and so do the
      // consumption rates: one cursor finds them all.
      while (consumed_ != s_.consumed.end() &&
             (consumed_->first.group < id || (consumed_->first.group == id && consumed_->first.topic < *l.topic))) {
        ++consumed_;
      }
      // No rate known: the edge reports no traffic rather than none flowing.
      model::Traffic traffic;
      if (consumed_ != s_.consumed.end() && consumed_->first.group == id && consumed_->first.topic == *l.topic) {
        traffic = {consumed_->second, model::TrafficMessages};
      }
      readers_.push_back({topic->second, at, l.messages, l.time, traffic});
    }
  }

  void clusterWorld(const health& all) {
    if (cluster_.empty()) return;
    const poll& last = s_.last;
    model::AttrMap attrs{
        {"brokers", count(static_cast<int64_t>(last.brokers.size()))},
        {"topics", count(static_cast<int64_t>(last.topics.size()))},
        {"groups", count(static_cast<int64_t>(last.groups.size()))},
        {"offline_partitions", count(all.offline)},
        {"under_replicated", count(all.under)},
    };
    if (!last.cluster.empty()) attrs.emplace("cluster_id", model::Text(last.cluster));
    if (last.controller >= 0) attrs.emplace("controller", number(last.controller));
    if (s_.skipped > 0) attrs.emplace("skipped", count(s_.skipped));
    model::Status st = s_.connected ? status(all) : model::Status{model::StatusDown, "not connected"};
    add(cluster_entity_, cluster_, kClusterKind, cluster_.Native(), std::move(st), std::move(attrs));
  }

  // A broker leading partitions of the topic being built.
  struct leader {
    int32_t id;
    int64_t partitions;
  };
  // A group reading a topic: what its talks_to edge will say.
  struct reader {
    size_t topic;  // position in topics_
    size_t group;  // position in groups_
    lagSum messages;
    timeLag time;
    model::Traffic traffic;
  };

  const state& s_;
  const model::EntityRef cluster_;
  std::map<std::string, double>::const_iterator rate_;
  std::map<groupTopic, double>::const_iterator consumed_;
  std::unordered_map<int32_t, model::EntityRef> brokerRefs_;
  // The entities of each kind, in the order of their references (the
  // brokers once sorted).
  std::vector<model::Entity> topics_, brokers_, groups_, cluster_entity_;
  // Each topic's position in topics_, by name.
  std::unordered_map<std::string_view, size_t> topicAt_;
  // The leaders of all topics, each topic's in the order of their
  // references: those of topic k are [leadersEnd_[k], leadersEnd_[k+1]).
  std::vector<leader> leaders_;
  std::vector<size_t> leadersEnd_;
  // The readers of all topics, group by group.
  std::vector<reader> readers_;
  // Scratch of one group at a time, kept for its capacity.
  std::vector<topicLag> lags_;
};

}  // namespace

module::World world(const state& s) { return builder(s).build(); }

void link(std::vector<model::Edge>& edges, const model::EntityRef& from, const model::EntityRef& to,
          const model::Relation& rel, const model::ModuleID& source, model::AttrMap attrs, model::Traffic traffic) {
  model::Edge& e = edges.emplace_back();
  e.From = from;
  e.To = to;
  e.Rel = rel;
  e.Weight = 1;
  e.Attrs = std::move(attrs);
  e.Source = source;
  e.Traffic = traffic;
}

model::Status status(const health& h) {
  if (h.offline > 0) return {model::StatusCrit, plural(h.offline, "partition") + " without a leader"};
  if (h.under > 0) return {model::StatusWarn, plural(h.under, "partition") + " under-replicated"};
  return {model::StatusOK, ""};
}

model::Status groupStatus(std::string_view groupState, int64_t lag) {
  if (groupState == "Dead") return {model::StatusDown, "dead"};
  if (groupState == "Empty" && lag > 0) return {model::StatusWarn, fmt::format("no members, {} behind", lag)};
  if (groupState == "PreparingRebalance" || groupState == "CompletingRebalance" || groupState == "Assigning" ||
      groupState == "Reconciling") {
    return {model::StatusWarn, "rebalancing"};
  }
  return {model::StatusOK, ""};
}

std::string plural(int64_t n, std::string_view word) {
  if (n == 1) return fmt::format("1 {}", word);
  return fmt::format("{} {}s", n, word);
}

}  // namespace kafka

#include "kafka/world.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kafka/entities.h"
#include "kafka/progress.h"
#include "kafka/seek.h"

namespace kafka {

namespace {

const model::Relation kParentOf("parent_of");
const model::Relation kRunsOn("runs_on");
const model::Relation kTalksTo("talks_to");

model::Value count(int64_t n) { return model::Number(static_cast<double>(n)).In(model::Unit("count")); }

// The evaluation of a group's progress and how many of its partitions are
// not "ok", when there is a verdict.
void addProgress(model::AttrMap& attrs, const progressVerdict& v) {
  if (v.value == progress::unknown) return;
  attrs.emplace("progress", model::Text(std::string(progressText(v.value))));
  attrs.emplace("progress_partitions", count(v.notOk));
}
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

// Builds one world, in the order the tracker reads fastest (module::World):
// entities by reference, edges by from, to and relation. Each entity and
// edge is made in its final place, so that the world's memory runs in the
// order in which the tracker and the encoder read it.
//
// The order comes from how the world is assembled rather than from a sort.
// References of different kinds never interleave, because their kind texts
// decide before their native IDs, so each kind is one block. Within a
// block, topics and groups come from maps ordered by name, which is the
// order of their references as long as no name needs escaping ('/' and
// '%', which Kafka allows in group IDs but not in topic names); brokers are
// few and sorted apart. An edge starts at the cluster (parent_of) or at a
// topic (runs_on, talks_to); the talks_to edges are found group by group and
// sorted to their topics by position. When a name was escaped, the final
// Order() sorts what is out of place: the order costs at most a sort and
// never correctness.
class builder {
 public:
  explicit builder(const state& s)
      : s_(s),
        cluster_(clusterRef(s)),
        rates_(s.topicRate),
        consumed_(s.consumed),
        progress_(s.progress),
        held_(s.last.topics) {}

  module::World build() {
    const poll& last = s_.last;
    size_t leaderEdges = 0, readerEdges = 0;
    for (const auto& [name, topic] : last.topics) leaderEdges += std::min(topic.parts.size(), s_.brokers.size() + 1);
    for (const auto& [id, group] : last.groups) readerEdges += group.committed.size();
    leaders_.reserve(leaderEdges);
    readers_.reserve(readerEdges);
    topicAt_.reserve(last.topics.size());
    w_.Entities.reserve(last.topics.size() + s_.brokers.size() + last.groups.size() + 1);

    // The kinds in the order of their references.
    std::array<const model::Kind*, 4> kinds{&kBrokerKind, &kClusterKind, &kGroupKind, &kTopicKind};
    std::array<model::EntityRef, 4> firsts;
    for (size_t i = 0; i < kinds.size(); ++i) firsts[i] = ref(s_, *kinds[i], "-");
    std::array<size_t, 4> order{0, 1, 2, 3};
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return refBefore(firsts[a], firsts[b]); });

    health all;
    size_t clusterAt = SIZE_MAX;
    for (size_t k : order) {
      const model::Kind* kind = kinds[k];
      if (kind == &kTopicKind) {
        topicsBegin_ = entities();
        for (const auto& [name, topic] : last.topics) {
          health h = topicHealth(topic.parts);
          all += h;
          topicWorld(name, topic, h);
        }
        topicsEnd_ = entities();
        leadersEnd_.push_back(leaders_.size());
      } else if (kind == &kBrokerKind) {
        brokerWorld();
      } else if (kind == &kGroupKind) {
        groupsBegin_ = entities();
        for (const auto& [id, group] : last.groups) groupWorld(id, group);
      } else if (!cluster_.empty()) {
        // Written last: its figures sum up the topics.
        clusterAt = entities();
        nextEntity();
      }
    }
    if (clusterAt != SIZE_MAX) clusterWorld(w_.Entities[clusterAt], all);
    edges(clusterAt);
    if (escaped_) w_.Order();
    return std::move(w_);
  }

 private:
  model::Entity& nextEntity() { return w_.Entities.emplace_back(); }
  size_t entities() const { return w_.Entities.size(); }

  // Writes the entity, with the attributes gathered in attrs_.
  void set(model::Entity& e, const model::EntityRef& r, const model::Kind& kind, std::string_view name,
           model::Status status) {
    e.Ref = r;
    e.Kind = kind;
    e.Name.assign(name);
    e.Status = std::move(status);
    e.Attrs = std::move(attrs_);
    e.Source = s_.src;
    attrs_.clear();
  }

  // Writes the next edge, with the attributes gathered in attrs_.
  void edge(const model::EntityRef& from, const model::EntityRef& to, const model::Relation& rel,
            model::Traffic traffic = {}) {
    link(w_.Edges, from, to, rel, s_.src, std::move(attrs_), traffic);
    attrs_.clear();
  }

  // The edges in order: the cluster's to each of its children (every
  // entity but the cluster), and each topic's to its leaders and readers.
  void edges(size_t clusterAt) {
    // The readers of each topic, in the order of their groups: a counting
    // sort by the topic's position, which keeps that order.
    size_t topics = topicsEnd_ - topicsBegin_;
    // Only topics with an entity have edges: one whose reference cannot be
    // built has neither.
    std::erase_if(readers_, [&](reader& r) {
      auto at = topicAt_.find(*r.topicName);
      if (at == topicAt_.end()) return true;
      r.topic = at->second;
      return false;
    });
    std::vector<size_t> readersAt(topics + 1, 0);
    for (const reader& r : readers_) ++readersAt[r.topic + 1];
    for (size_t i = 1; i < readersAt.size(); ++i) readersAt[i] += readersAt[i - 1];
    std::vector<size_t> next(readersAt.begin(), readersAt.end() - 1);
    std::vector<const reader*> byTopic(readers_.size());
    for (const reader& r : readers_) byTopic[next[r.topic]++] = &r;

    w_.Edges.reserve((clusterAt == SIZE_MAX ? 0 : entities() - 1) + leaders_.size() + readers_.size());
    bool clusterFirst = topics == 0 || (clusterAt != SIZE_MAX && refBefore(cluster_, topic(0).Ref));
    if (clusterFirst) clusterEdges(clusterAt);
    for (size_t t = 0; t < topics; ++t) {
      const model::EntityRef& from = topic(t).Ref;
      auto leaders = leaders_.begin() + static_cast<std::ptrdiff_t>(leadersEnd_[t]);
      auto leadersEnd = leaders_.begin() + static_cast<std::ptrdiff_t>(leadersEnd_[t + 1]);
      auto readers = byTopic.begin() + static_cast<std::ptrdiff_t>(readersAt[t]);
      auto readersEnd = byTopic.begin() + static_cast<std::ptrdiff_t>(readersAt[t + 1]);
      // Brokers and groups are different kinds: one block goes first whole.
      bool readersFirst = leaders != leadersEnd && readers != readersEnd &&
                          refBefore(group((*readers)->group).Ref, brokerRef(leaders->id));
      if (readersFirst) readerEdges(from, readers, readersEnd);
      for (; leaders != leadersEnd; ++leaders) {
        attrs_.clear();
        attrs_.emplace("leaders", count(leaders->partitions));
        // Linked even to a leader the module knows no broker entity for.
        edge(from, brokerRef(leaders->id), kRunsOn);
      }
      if (!readersFirst) readerEdges(from, readers, readersEnd);
    }
    if (!clusterFirst) clusterEdges(clusterAt);
  }

  void clusterEdges(size_t clusterAt) {
    if (clusterAt == SIZE_MAX) return;
    attrs_.clear();
    for (size_t i = 0; i < entities(); ++i) {
      if (i != clusterAt) edge(cluster_, w_.Entities[i].Ref, kParentOf);
    }
  }

  template <typename It>
  void readerEdges(const model::EntityRef& from, It begin, It end) {
    for (It it = begin; it != end; ++it) {
      const reader& r = **it;
      attrs_.clear();
      if (r.messages.known) attrs_.emplace("lag", count(r.messages.sum));
      addTimeLag(attrs_, r.time);
      addProgress(attrs_, r.progress);
      edge(from, group(r.group).Ref, kTalksTo, r.traffic);
    }
  }

  // A name that its reference escapes may stand elsewhere in the
  // references' order than in the names'.
  void noteEscapes(std::string_view name) {
    if (name.find_first_of("%/") != std::string_view::npos) escaped_ = true;
  }

  const model::Entity& topic(size_t i) const { return w_.Entities[topicsBegin_ + i]; }
  const model::Entity& group(size_t i) const { return w_.Entities[groupsBegin_ + i]; }

  void topicWorld(const std::string& name, const topicInfo& topic, const health& h) {
    model::EntityRef r = ref(s_, kTopicKind, name);
    if (r.empty()) return;
    noteEscapes(name);
    size_t factor = 0;
    for (const auto& [id, part] : topic.parts) factor = std::max(factor, part.replicas.size());
    attrs_.clear();
    attrs_.emplace("partitions", count(static_cast<int64_t>(topic.parts.size())));
    attrs_.emplace("replication_factor", number(static_cast<int64_t>(factor)));
    attrs_.emplace("offline_partitions", count(h.offline));
    attrs_.emplace("under_replicated", count(h.under));
    // Figures whose offsets could not be read are left out, not shown as 0.
    if (std::optional<int64_t> n = kept(topic.parts)) attrs_.emplace("messages", count(*n));
    // Topics come in name order, and so do the rates.
    if (auto rate = rates_.find(name); rate != s_.topicRate.end()) attrs_.emplace("messages_in", perSecond(rate->second));
    leadersEnd_.push_back(leaders_.size());
    topicAt_.emplace(name, entities() - topicsBegin_);
    set(nextEntity(), r, kTopicKind, name, status(h));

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
    // Brokers named only as replicas, then those remembered, in the order
    // of their references.
    static const brokerSeen unknown;
    std::vector<std::pair<int32_t, const brokerSeen*>> all;
    for (const auto& [id, n] : replicas) {
      if (s_.brokers.count(id) == 0) all.emplace_back(id, &unknown);
    }
    for (const auto& [id, seen] : s_.brokers) all.emplace_back(id, seen.get());
    std::sort(all.begin(), all.end(), [&](const auto& a, const auto& b) {
      return refBefore(brokerRef(a.first), brokerRef(b.first));
    });
    for (const auto& [id, seen] : all) addBroker(id, *seen, countOf(leaders, id), countOf(replicas, id));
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
    attrs_.clear();
    attrs_.emplace("node_id", number(id));
    attrs_.emplace("leaders", count(leaders));
    attrs_.emplace("replicas", count(replicas));
    attrs_.emplace("controller", model::Bool(seen.live && id == s_.last.controller));
    const brokerInfo& info = seen.info;
    std::string name;
    if (!info.host.empty()) {
      attrs_.emplace("host", model::Text(info.host));
      attrs_.emplace("port", number(info.port));
      name = fmt::format("{}:{}", info.host, info.port);
    } else {
      name = fmt::format("broker {}", id);
    }
    if (!info.rack.empty()) attrs_.emplace("rack", model::Text(info.rack));
    set(nextEntity(), r, kBrokerKind, name, std::move(st));
  }

  void groupWorld(const std::string& id, const groupInfo& group) {
    model::EntityRef r = ref(s_, kGroupKind, id);
    if (r.empty()) return;
    noteEscapes(id);
    lagSum total;
    timeLag time;
    groupLags(s_, group, held_, &lags_, &total, &time);
    attrs_.clear();
    attrs_.emplace("state", model::Text(group.state));
    // Unknown when the group could not be described lately.
    if (group.members >= 0) attrs_.emplace("members", count(group.members));
    if (group.coordinator >= 0) attrs_.emplace("coordinator", number(group.coordinator));
    if (!group.protocol.empty()) attrs_.emplace("protocol", model::Text(group.protocol));
    if (total.known) attrs_.emplace("lag", count(total.sum));
    addTimeLag(attrs_, time);
    // Groups come in order, and so does their progress.
    auto gp = progress_.find(id);
    const groupProgress* progress = gp == s_.progress.end() ? nullptr : &gp->second;
    if (progress != nullptr) addProgress(attrs_, evaluateGroup(*progress, group.members));
    size_t at = entities() - groupsBegin_;
    set(nextEntity(), r, kGroupKind, id, groupStatus(group.state, total.sum));

    // Groups come in order and each one's topics too, and so do the
    // consumption rates.
    consumedKey_.group = id;
    for (const topicLag& l : lags_) {
      consumedKey_.topic = *l.topic;
      // No rate known: the edge reports no traffic rather than none flowing.
      model::Traffic traffic;
      if (auto rate = consumed_.find(consumedKey_); rate != s_.consumed.end()) {
        traffic = {rate->second, model::TrafficMessages};
      }
      progressVerdict onTopic;
      if (progress != nullptr) onTopic = evaluateGroup(*progress, group.members, *l.topic);
      readers_.push_back({l.topic, SIZE_MAX, at, l.messages, l.time, traffic, std::move(onTopic)});
    }
  }

  void clusterWorld(model::Entity& e, const health& all) {
    const poll& last = s_.last;
    attrs_.clear();
    attrs_.emplace("brokers", count(static_cast<int64_t>(last.brokers.size())));
    attrs_.emplace("topics", count(static_cast<int64_t>(last.topics.size())));
    attrs_.emplace("groups", count(static_cast<int64_t>(last.groups.size())));
    attrs_.emplace("offline_partitions", count(all.offline));
    attrs_.emplace("under_replicated", count(all.under));
    if (!last.cluster.empty()) attrs_.emplace("cluster_id", model::Text(last.cluster));
    if (last.controller >= 0) attrs_.emplace("controller", number(last.controller));
    if (s_.skipped > 0) attrs_.emplace("skipped", count(s_.skipped));
    model::Status st = s_.connected ? status(all) : model::Status{model::StatusDown, "not connected"};
    set(e, cluster_, kClusterKind, cluster_.Native(), std::move(st));
  }

  // A broker leading partitions of the topic being built.
  struct leader {
    int32_t id;
    int64_t partitions;
  };
  // A group reading a topic: what its talks_to edge will say.
  struct reader {
    const std::string* topicName;
    size_t topic;  // position among the topics, once they are written
    size_t group;  // position among the groups
    lagSum messages;
    timeLag time;
    model::Traffic traffic;
    progressVerdict progress;
  };

  const state& s_;
  module::World w_;
  const model::EntityRef cluster_;
  seeker<std::map<std::string, double>> rates_;
  seeker<std::map<groupTopic, double>> consumed_;
  seeker<std::map<std::string, groupProgress>> progress_;
  topicSeeker held_;
  groupTopic consumedKey_;  // reused, so that a lookup copies into its capacity
  // Whether a topic or group name was escaped: the world is then sorted.
  bool escaped_ = false;
  // Where the topics and the groups begin among the entities.
  size_t topicsBegin_ = 0, topicsEnd_ = 0, groupsBegin_ = 0;
  std::unordered_map<int32_t, model::EntityRef> brokerRefs_;
  // Each topic's position among the topics, by name.
  std::unordered_map<std::string_view, size_t> topicAt_;
  // The leaders of all topics, each topic's in the order of their
  // references: those of topic k are [leadersEnd_[k], leadersEnd_[k+1]).
  std::vector<leader> leaders_;
  std::vector<size_t> leadersEnd_;
  // The readers of all topics, group by group.
  std::vector<reader> readers_;
  // The attributes of the entity or edge being written, and the lags of the
  // group being written; kept for their capacity.
  model::AttrMap attrs_;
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

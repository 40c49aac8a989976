#include "kafka/world.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kafka/entities.h"
#include "kafka/progress.h"
#include "kafka/seek.h"
#include "sdk/model/entity_ref.h"

namespace kafka {

namespace {

const model::Relation kParentOf("parent_of");
const model::Relation kRunsOn("runs_on");
const model::Relation kTalksTo("talks_to");

// The units, copies of the unit table's entries: a world tags tens of
// thousands of numbers, and a Unit built for each would allocate its name
// and free it again at once, and be looked up in the table by name.
const model::Unit& tableUnit(const char* name) { return model::Unit::FromIndex(model::Unit(name).Index()); }
const model::Unit kCountUnit = tableUnit("count");
const model::Unit kPerSecondUnit = tableUnit("per_second");
const model::Unit kSecondsUnit = tableUnit("seconds");

model::Value count(int64_t n) { return model::Number(static_cast<double>(n)).In(kCountUnit); }

// The text value of each evaluation, built once and shared by every edge
// that shows it.
const model::Value& progressValue(progress value) {
  static const auto* values = [] {
    auto* all = new std::array<model::Value, static_cast<size_t>(progress::rewound) + 1>();
    for (size_t i = 0; i < all->size(); ++i)
      (*all)[i] = model::Text(std::string(progressText(static_cast<progress>(i))));
    return all;
  }();
  return (*values)[static_cast<size_t>(value)];
}

// The evaluation of a group's progress and how many of its partitions are
// not "ok", when there is a verdict.
void addProgress(model::AttrMap& attrs, progress value, int notOk) {
  if (value == progress::unknown) return;
  attrs.emplace("progress", progressValue(value));
  attrs.emplace("progress_partitions", count(notOk));
}
model::Value perSecond(double v) { return model::Number(v).In(kPerSecondUnit); }
model::Value seconds(double v) { return model::Number(v).In(kSecondsUnit); }
model::Value number(int64_t n) { return model::Number(static_cast<double>(n)); }

// Adds "lag_seconds" when known, and "lag_seconds_estimated" when it was
// extrapolated rather than placed between two samples.
void addTimeLag(model::AttrMap& attrs, const timeLag& l) {
  if (!l.known) return;
  attrs.emplace("lag_seconds", seconds(l.seconds));
  if (l.estimated) attrs.emplace("lag_seconds_estimated", model::Bool(true));
}

bool refBefore(const model::EntityRef& a, const model::EntityRef& b) { return a.str() < b.str(); }
bool entityBefore(const model::Entity& a, const model::Entity& b) { return refBefore(a.Ref, b.Ref); }

// The references of one kind are one range of the references' order,
// placed by the kind as references spell it: escaped, so that it holds no
// '/', and followed by the '/' before the native ID.
bool kindBefore(const model::Kind* a, const model::Kind* b) {
  return model::internal::escape(a->str()) + '/' < model::internal::escape(b->str()) + '/';
}

// Puts the entities [begin, end) in the order of their references. Returns
// the position each entity had when built, by its position now, both
// counted from begin: identity when the block was built in order, which is
// then all this costs.
std::vector<size_t> orderBlock(std::vector<model::Entity>::iterator begin, std::vector<model::Entity>::iterator end) {
  std::vector<size_t> built(static_cast<size_t>(end - begin));
  std::iota(built.begin(), built.end(), 0);
  if (std::is_sorted(begin, end, entityBefore)) return built;
  std::sort(built.begin(), built.end(), [&](size_t a, size_t b) { return entityBefore(begin[a], begin[b]); });
  std::vector<model::Entity> ordered;
  ordered.reserve(built.size());
  for (size_t i : built) ordered.push_back(std::move(begin[i]));
  std::move(ordered.begin(), ordered.end(), begin);
  return built;
}

// The inverse of orderBlock's answer: where each entity went, by the
// position it was built at.
std::vector<size_t> placesOf(const std::vector<size_t>& built) {
  std::vector<size_t> at(built.size());
  for (size_t i = 0; i < built.size(); ++i) at[built[i]] = i;
  return at;
}

// Builds one world, in the order the tracker reads fastest (module::World):
// entities by reference, edges by from, to and relation.
//
// The references of one kind are one range of the references' order, so
// each kind of entity is one block, and the blocks follow one another in
// the order of their kinds (kindBefore). Each block is built in the order
// its source gives (topics and groups by name, brokers by node ID, those
// named only as replicas first), with what its edges will say, and then put
// in the order of its references, which costs a check when the source's
// order was already theirs (a name that its reference escapes, such as one
// with '/' or '%', or node 10 after node 9, stands elsewhere). Last, the
// edges are written from the ordered entities: the cluster's to each other
// entity, and each topic's to the brokers leading its partitions and to the
// groups reading it.
class builder {
 public:
  builder(const state& s, module::World& into)
      : s_(s),
        w_(into),
        cluster_(clusterRef(s)),
        rates_(s.topicRate),
        consumed_(s.consumed),
        progress_(s.progress),
        held_(s) {}

  void build() {
    w_.Entities.clear();
    w_.Edges.clear();
    const poll& last = s_.last;
    w_.Entities.reserve(last.topics.size() + s_.brokers.size() + last.groups.size() + 1);
    // Each kind's block is built, then ordered, in the kinds' order.
    std::array<const model::Kind*, 4> kinds{&kClusterKind, &kTopicKind, &kBrokerKind, &kGroupKind};
    std::sort(kinds.begin(), kinds.end(), kindBefore);
    health all;
    std::vector<size_t> topicBuilt, groupBuilt;
    for (const model::Kind* kind : kinds) {
      size_t begin = entities();
      if (kind == &kTopicKind) {
        topicsBegin_ = begin;
        all = topicBlock();
        topicBuilt = orderBlock(block(begin), w_.Entities.end());
      } else if (kind == &kBrokerKind) {
        brokerBlock();
        orderBlock(block(begin), w_.Entities.end());
      } else if (kind == &kGroupKind) {
        groupsBegin_ = begin;
        groupBlock();
        groupBuilt = orderBlock(block(begin), w_.Entities.end());
      } else if (!cluster_.empty()) {
        // Written once the topics are: its figures sum them up.
        clusterAt_ = begin;
        w_.Entities.emplace_back();
      }
    }
    if (clusterAt_ != SIZE_MAX) clusterWorld(w_.Entities[clusterAt_], all);

    // The edges, from the ordered entities.
    std::vector<const reader*> readers = readersByTopic(placesOf(topicBuilt), groupBuilt);
    w_.Edges.reserve((clusterAt_ == SIZE_MAX ? 0 : entities() - 1) + leaders_.size() + readers.size());
    bool clusterFirst = topics_ == 0 || refBefore(cluster_, topic(0).Ref);
    if (clusterFirst) clusterEdges();
    topicEdges(topicBuilt, readers);
    if (!clusterFirst) clusterEdges();
  }

 private:
  // A broker leading partitions of the topic being built.
  struct leader {
    int32_t id;
    int64_t partitions;
  };
  // A group reading a topic: what its talks_to edge will say.
  struct reader {
    size_t topicPlace;  // place among the poll's topics
    size_t topic;       // place among the ordered topics; SIZE_MAX without a topic entity
    size_t group;       // place among the groups: as built, then as ordered
    lagSum messages;
    timeLag time;
    model::Traffic traffic;
    // The group's progress on that topic's partitions.
    progress rating = progress::unknown;
    int ratingNotOk = 0;
  };

  // A text value for `text`: `last` itself when it holds that text already,
  // else a new value that `last` then keeps for the next item.
  static const model::Value& repeated(model::Value& last, const std::string& text) {
    if (last.Type() != model::TypeString || last.Str() != text) last = model::Text(text);
    return last;
  }

  // Writes the entity, with the attributes gathered in attrs_.
  void set(model::Entity& e, const model::EntityRef& r, const model::Kind& kind, std::string_view name,
           model::Status status) {
    e.Ref = r;
    e.Kind = kind;
    e.Name.assign(name);
    e.Status = std::move(status);
    e.Attrs = takeAttrs();
    e.Source = s_.src;
  }

  // Writes the next edge, with the attributes gathered in attrs_.
  void edge(const model::EntityRef& from, const model::EntityRef& to, const model::Relation& rel,
            model::Traffic traffic = {}) {
    link(w_.Edges, from, to, rel, s_.src, takeAttrs(), traffic);
  }

  // The attributes gathered in attrs_, in a block of their own size (none
  // when there are none), leaving attrs_ empty with its capacity: each map
  // of the world is then one allocation, where moving attrs_ out would
  // leave it none and regrow it for every item.
  model::AttrMap takeAttrs() {
    model::AttrMap out;
    out.reserve(attrs_.size());
    // attrs_ is in key order, so each entry is appended; the keys moved out
    // of it are cleared before anything reads it again.
    for (auto& [key, value] : attrs_) out.try_emplace(std::move(key), std::move(value));
    attrs_.clear();
    return out;
  }

  size_t entities() const { return w_.Entities.size(); }
  std::vector<model::Entity>::iterator block(size_t begin) {
    return w_.Entities.begin() + static_cast<std::ptrdiff_t>(begin);
  }
  // The topics and the groups, in their blocks.
  const model::Entity& topic(size_t i) const { return w_.Entities[topicsBegin_ + i]; }
  const model::Entity& group(size_t i) const { return w_.Entities[groupsBegin_ + i]; }

  health topicBlock() {
    const poll& last = s_.last;
    size_t leaderEdges = 0;
    for (const auto& [name, topic] : last.topics) leaderEdges += std::min(topic.parts.size(), s_.brokers.size() + 1);
    leaders_.reserve(leaderEdges);
    builtAt_.assign(last.topics.size(), SIZE_MAX);
    leadersEnd_.push_back(0);
    health all;
    size_t place = 0;
    for (const auto& [name, topic] : last.topics) {
      health h = topicHealth(topic.parts);
      all += h;
      topicWorld(name, topic, h, place++);
    }
    return all;
  }

  void groupBlock() {
    size_t readerEdges = 0;
    for (const auto& [id, group] : s_.last.groups) readerEdges += group.committed.size();
    readers_.reserve(readerEdges);
    readersEnd_.push_back(0);
    for (const auto& [id, group] : s_.last.groups) groupWorld(id, group);
  }

  // The readers of each topic, grouped by the topic's place among the
  // ordered topics and, within a topic, in the order of the ordered groups.
  // Readers of a topic without an entity are left out: it has no edges.
  // Linear: the readers are walked group by group in the groups' order, and
  // a counting sort by topic keeps that order within each topic.
  std::vector<const reader*> readersByTopic(const std::vector<size_t>& topicAt, const std::vector<size_t>& groupBuilt) {
    std::vector<size_t> groupAt = placesOf(groupBuilt);
    for (reader& r : readers_) {
      size_t built = builtAt_[r.topicPlace];
      r.topic = built == SIZE_MAX ? SIZE_MAX : topicAt[built];
      r.group = groupAt[r.group];
    }
    readersAt_.assign(topics_ + 1, 0);
    for (const reader& r : readers_) {
      if (r.topic != SIZE_MAX) ++readersAt_[r.topic + 1];
    }
    for (size_t i = 1; i < readersAt_.size(); ++i) readersAt_[i] += readersAt_[i - 1];
    std::vector<size_t> next(readersAt_.begin(), readersAt_.end() - 1);
    std::vector<const reader*> byTopic(readersAt_.back());
    for (size_t g : groupBuilt) {
      for (size_t i = readersEnd_[g]; i < readersEnd_[g + 1]; ++i) {
        const reader& r = readers_[i];
        if (r.topic != SIZE_MAX) byTopic[next[r.topic]++] = &r;
      }
    }
    return byTopic;
  }

  // The edges of each topic, in the topics' order: to the brokers leading
  // its partitions and to the groups reading it, whichever kind's
  // references come first.
  void topicEdges(const std::vector<size_t>& topicBuilt, const std::vector<const reader*>& readers) {
    for (size_t t = 0; t < topics_; ++t) {
      const model::EntityRef& from = topic(t).Ref;
      size_t built = topicBuilt[t];
      auto leaders = leaders_.begin() + static_cast<std::ptrdiff_t>(leadersEnd_[built]);
      auto leadersEnd = leaders_.begin() + static_cast<std::ptrdiff_t>(leadersEnd_[built + 1]);
      auto readersBegin = readers.begin() + static_cast<std::ptrdiff_t>(readersAt_[t]);
      auto readersEnd = readers.begin() + static_cast<std::ptrdiff_t>(readersAt_[t + 1]);
      bool readersFirst = leaders != leadersEnd && readersBegin != readersEnd &&
                          refBefore(group((*readersBegin)->group).Ref, brokerRef(leaders->id));
      if (readersFirst) readerEdges(from, readersBegin, readersEnd);
      for (; leaders != leadersEnd; ++leaders) {
        attrs_.clear();
        attrs_.emplace("leaders", count(leaders->partitions));
        // Linked even to a leader the module knows no broker entity for.
        edge(from, brokerRef(leaders->id), kRunsOn);
      }
      if (!readersFirst) readerEdges(from, readersBegin, readersEnd);
    }
  }

  // The cluster's edges to each other entity, in the entities' order.
  void clusterEdges() {
    if (clusterAt_ == SIZE_MAX) return;
    attrs_.clear();
    for (size_t i = 0; i < entities(); ++i) {
      if (i != clusterAt_) edge(cluster_, w_.Entities[i].Ref, kParentOf);
    }
  }

  template <typename It>
  void readerEdges(const model::EntityRef& from, It begin, It end) {
    for (It it = begin; it != end; ++it) {
      const reader& r = **it;
      attrs_.clear();
      if (r.messages.known) attrs_.emplace("lag", count(r.messages.sum));
      addTimeLag(attrs_, r.time);
      addProgress(attrs_, r.rating, r.ratingNotOk);
      edge(from, group(r.group).Ref, kTalksTo, r.traffic);
    }
  }

  void topicWorld(const std::string& name, const topicInfo& topic, const health& h, size_t place) {
    model::EntityRef r = ref(s_, kTopicKind, name);
    if (r.empty()) return;
    size_t factor = 0;
    for (const auto& [id, part] : topic.parts) factor = std::max(factor, part.replicas.size());
    // The attributes go in in key order, so that each is appended.
    attrs_.clear();
    // Figures whose offsets could not be read are left out, not shown as 0.
    if (std::optional<int64_t> n = kept(topic.parts)) attrs_.emplace("messages", count(*n));
    // Topics come in name order, and so do the rates.
    if (auto rate = rates_.find(name); rate != s_.topicRate.end())
      attrs_.emplace("messages_in", perSecond(rate->second));
    attrs_.emplace("offline_partitions", count(h.offline));
    attrs_.emplace("partitions", count(static_cast<int64_t>(topic.parts.size())));
    attrs_.emplace("replication_factor", number(static_cast<int64_t>(factor)));
    attrs_.emplace("under_replicated", count(h.under));
    builtAt_[place] = topics_++;
    set(w_.Entities.emplace_back(), r, kTopicKind, name, status(h));

    // The partitions each broker leads, in the order of the brokers'
    // references (node 10 before node 9).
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
    std::sort(mine, leaders_.end(),
              [&](const leader& a, const leader& b) { return refBefore(brokerRef(a.id), brokerRef(b.id)); });
    leadersEnd_.push_back(leaders_.size());
  }

  // Every broker remembered or named as a replica, by node ID.
  void brokerBlock() {
    // One walk over the partitions counts both.
    nodeCounts leaders, replicas;
    for (const auto& [name, topic] : s_.last.topics) {
      countLeaders(topic.parts, leaders);
      for (const auto& [id, part] : topic.parts) {
        for (int32_t node : part.replicas) replicas.add(node);
      }
    }
    static const brokerSeen unknown;
    replicas.each([&](int32_t id, int64_t n) {
      if (s_.brokers.count(id) == 0) addBroker(id, unknown, leaders.of(id), n);
    });
    for (const auto& [id, seen] : s_.brokers) addBroker(id, *seen, leaders.of(id), replicas.of(id));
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
    set(w_.Entities.emplace_back(), r, kBrokerKind, name, std::move(st));
  }

  void groupWorld(const std::string& id, const groupInfo& group) {
    model::EntityRef r = ref(s_, kGroupKind, id);
    if (r.empty()) return;
    lagSum total;
    timeLag time;
    groupLags(s_, group, held_, &lags_, &total, &time);
    // The attributes go in in key order, so that each is appended.
    attrs_.clear();
    if (group.coordinator >= 0) attrs_.emplace("coordinator", number(group.coordinator));
    if (total.known) attrs_.emplace("lag", count(total.sum));
    addTimeLag(attrs_, time);
    // Unknown when the group could not be described lately.
    if (group.members >= 0) attrs_.emplace("members", count(group.members));
    // Groups come in order, and so does their progress; the fold evaluated
    // the whole group already.
    auto gp = progress_.find(id);
    const groupProgress* progress = gp == s_.progress.end() ? nullptr : &gp->second;
    if (progress != nullptr) addProgress(attrs_, progress->latest, progress->latestNotOk);
    if (!group.protocol.empty()) attrs_.emplace("protocol", repeated(groupProtocol_, group.protocol));
    attrs_.emplace("state", repeated(groupState_, group.state));
    size_t at = entities() - groupsBegin_;
    set(w_.Entities.emplace_back(), r, kGroupKind, id, groupStatus(group.state, total.sum));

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
      // As the fold rated the group on this topic.
      progressRating onTopic;
      if (progress != nullptr) {
        if (auto t = progress->partitions.find(*l.topic); t != progress->partitions.end()) onTopic = t->second.latest;
      }
      readers_.push_back({l.place, SIZE_MAX, at, l.messages, l.time, traffic, onTopic.value, onTopic.notOk});
    }
    readersEnd_.push_back(readers_.size());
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

  const state& s_;
  module::World& w_;  // the world being built
  const model::EntityRef cluster_;
  seeker<const flatMap<std::string, double>> rates_;
  seeker<const flatMap<groupTopic, double>> consumed_;
  seeker<const progressMap> progress_;
  lagSeekers held_;
  groupTopic consumedKey_;  // reused, so that a lookup copies into its capacity
  // Where the topics' and the groups' blocks begin among the entities, and
  // how many topics there are.
  size_t topicsBegin_ = 0, groupsBegin_ = 0, topics_ = 0;
  // The cluster's place among the entities; SIZE_MAX without one.
  size_t clusterAt_ = SIZE_MAX;
  std::unordered_map<int32_t, model::EntityRef> brokerRefs_;
  // Each topic's place among the topics as built, by its place among the
  // poll's topics; SIZE_MAX for a topic without an entity.
  std::vector<size_t> builtAt_;
  // The leaders of all topics, each topic's in the order of their
  // references: those of the topic built k-th are
  // [leadersEnd_[k], leadersEnd_[k+1]).
  std::vector<leader> leaders_;
  std::vector<size_t> leadersEnd_;
  // The readers of all groups, group by group as built: those of the group
  // built k-th are [readersEnd_[k], readersEnd_[k+1]).
  std::vector<reader> readers_;
  std::vector<size_t> readersEnd_;
  // Where the readers of each ordered topic begin in readersByTopic's answer.
  std::vector<size_t> readersAt_;
  // The attributes of the entity or edge being written, and the lags of the
  // group being written; kept for their capacity.
  model::AttrMap attrs_;
  // The text values of the group written last, shared by the next group
  // whose text is the same: most groups of a cluster are in one of a few
  // states and speak one of two protocols.
  model::Value groupState_;
  model::Value groupProtocol_;
  std::vector<topicLag> lags_;
};

}  // namespace

module::World world(const state& s) {
  module::World w;
  world(s, w);
  return w;
}

void world(const state& s, module::World& into) { builder(s, into).build(); }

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

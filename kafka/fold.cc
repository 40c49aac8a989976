#include "kafka/fold.h"

#include <iterator>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "kafka/events.h"
#include "kafka/metrics.h"
#include "sdk/data/point.h"

namespace kafka {

namespace {

// The first `limit` wanted names in ascending order, moved out of `items`
// (the same choice as `keep`, without copying partition lists); every
// further wanted name adds 1 to `skipped`.
template <typename T, typename Wanted>
std::map<std::string, T> keepMoved(std::map<std::string, T>& items, Wanted wanted, int limit, int& skipped) {
  std::map<std::string, T> out;
  for (auto it = items.begin(); it != items.end();) {
    if (!wanted(it->first)) {
      ++it;
    } else if (static_cast<int64_t>(out.size()) < limit) {
      auto next = std::next(it);
      out.insert(out.end(), items.extract(it));
      it = next;
    } else {
      ++skipped;
      ++it;
    }
  }
  return out;
}

// Sum of the growth from `before` to `after` over the partitions both hold;
// a partition whose offset went backwards, or was unknown before, adds
// nothing.
template <typename Offset>
int64_t growth(const std::map<int32_t, Offset>& before, const std::map<int32_t, Offset>& after,
               int64_t (*offset)(const Offset&)) {
  int64_t n = 0;
  auto b = before.begin();
  for (const auto& [id, now] : after) {
    while (b != before.end() && b->first < id) ++b;
    if (b == before.end()) break;
    if (b->first != id) continue;
    int64_t was = offset(b->second), is = offset(now);
    if (was >= 0 && is >= was) n += is - was;
  }
  return n;
}

int64_t endOffset(const partInfo& p) { return p.end; }
int64_t committedOffset(const int64_t& o) { return o; }

// Writes the points of one fold, noting every entity it writes for.
class recorder {
 public:
  recorder(state& s, base::Time at) : s_(s), t_(at.UnixNanos()) {}

  void note(const model::EntityRef& entity) { noted_.insert(entity); }

  void add(const model::EntityRef& entity, const char* metric, double value) {
    key_.Entity = entity;
    key_.Metric = metric;
    auto it = s_.series.find(key_);
    if (it == s_.series.end()) it = s_.series.emplace(key_, data::NewRing(kSeriesPoints)).first;
    it->second->Add({t_, value});
  }

  // Drops the series of every entity that was not noted.
  void prune() {
    for (auto it = s_.series.begin(); it != s_.series.end();) {
      if (noted_.count(it->first.Entity) == 0) {
        it = s_.series.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  state& s_;
  int64_t t_;
  data::SeriesRef key_;  // reused, so that lookups of known series allocate nothing new
  std::unordered_set<model::EntityRef> noted_;
};

}  // namespace

void bounded(state& s, poll& p) {
  s.skipped = 0;
  const options& opts = *s.opts;
  p.topics = keepMoved(
      p.topics, [&](const std::string& name) { return opts.topicWanted(name); }, opts.MaxTopics, s.skipped);
  p.groups = keepMoved(
      p.groups, [&](const std::string& id) { return opts.groupWanted(id); }, opts.MaxGroups, s.skipped);
}

void rates(state& s, const poll& next, double seconds) {
  if (seconds <= 0) return;
  const poll& last = s.last;

  std::map<std::string, double> topicRate;
  for (const auto& [name, topic] : next.topics) {
    int64_t n = 0;
    if (auto was = last.topics.find(name); was != last.topics.end()) {
      n = growth(was->second.parts, topic.parts, endOffset);
    }
    topicRate.emplace_hint(topicRate.end(), name, static_cast<double>(n) / seconds);
  }
  s.topicRate = std::move(topicRate);

  std::map<groupTopic, double> consumed;
  for (const auto& [id, group] : next.groups) {
    auto was = last.groups.find(id);
    for (const auto& [topic, offsets] : group.committed) {
      int64_t n = 0;
      if (was != last.groups.end()) {
        if (auto before = was->second.committed.find(topic); before != was->second.committed.end()) {
          n = growth(before->second, offsets, committedOffset);
        }
      }
      consumed.emplace_hint(consumed.end(), groupTopic{id, topic}, static_cast<double>(n) / seconds);
    }
  }
  s.consumed = std::move(consumed);
}

void seeBrokers(state& s, const poll& next, base::Time at) {
  for (auto& [id, seen] : s.brokers) seen->live = false;
  for (const auto& [id, info] : next.brokers) s.brokers[id] = std::make_unique<brokerSeen>(brokerSeen{info, at, true});
  for (auto it = s.brokers.begin(); it != s.brokers.end();) {
    if (at.Sub(it->second->seen) > s.opts->StaleAfter) {
      it = s.brokers.erase(it);
    } else {
      ++it;
    }
  }
}

void record(state& s, base::Time at) {
  recorder r(s, at);
  double rateSum = 0;
  health all;
  for (const auto& [name, topic] : s.last.topics) {
    health h = topicHealth(topic.parts);
    all += h;
    auto rate = s.topicRate.find(name);
    double messagesIn = rate == s.topicRate.end() ? 0 : rate->second;
    rateSum += messagesIn;
    model::EntityRef entity = ref(s, kTopicKind, name);
    if (entity.empty()) continue;
    r.note(entity);
    r.add(entity, kMessagesIn, messagesIn);
    r.add(entity, kMessages, static_cast<double>(kept(topic.parts)));
    r.add(entity, kUnderReplicated, static_cast<double>(h.under));
    r.add(entity, kOfflinePartitions, static_cast<double>(h.offline));
  }

  std::map<int32_t, int64_t> leaders = leaderCounts(s.last);
  for (const auto& [id, info] : s.last.brokers) {
    model::EntityRef entity = ref(s, kBrokerKind, std::to_string(id));
    if (entity.empty()) continue;
    auto n = leaders.find(id);
    r.note(entity);
    r.add(entity, kLeaders, n == leaders.end() ? 0 : static_cast<double>(n->second));
  }

  for (const auto& [id, group] : s.last.groups) {
    model::EntityRef entity = ref(s, kGroupKind, id);
    if (entity.empty()) continue;
    r.note(entity);
    if (lagSum l = groupLag(s, group); l.known) r.add(entity, kLag, static_cast<double>(l.sum));
    r.add(entity, kConsumed, groupConsumed(s, id, group));
  }

  if (model::EntityRef cluster = clusterRef(s); !cluster.empty()) {
    r.note(cluster);
    r.add(cluster, kMessagesIn, rateSum);
    r.add(cluster, kUnderReplicated, static_cast<double>(all.under));
    r.add(cluster, kOfflinePartitions, static_cast<double>(all.offline));
  }
  r.prune();
}

void fold(state& s, poll p, base::Time at) {
  bounded(s, p);
  if (!s.at.IsZero()) {
    // Durations are nanosecond counts; the division keeps fractions of a
    // second.
    double seconds = static_cast<double>(at.Sub(s.at).count()) / 1e9;
    rates(s, p, seconds);
    changes(s, p, at);
  }
  seeBrokers(s, p, at);
  s.last = std::move(p);
  s.at = at;
  record(s, at);
}

health topicHealth(const std::map<int32_t, partInfo>& parts) {
  health h;
  for (const auto& [id, part] : parts) {
    if (part.leader < 0) {
      ++h.offline;
    } else if (part.isr.size() < part.replicas.size()) {
      ++h.under;
    }
  }
  return h;
}

int64_t kept(const std::map<int32_t, partInfo>& parts) {
  int64_t n = 0;
  for (const auto& [id, part] : parts) {
    if (part.start >= 0 && part.end >= part.start) n += part.end - part.start;
  }
  return n;
}

lagSum lag(const state& s, const groupInfo& group, const std::string& topic) {
  lagSum out;
  auto committed = group.committed.find(topic);
  auto held = s.last.topics.find(topic);
  if (committed == group.committed.end() || held == s.last.topics.end()) return out;
  const auto& parts = held->second.parts;
  for (const auto& [id, offset] : committed->second) {
    auto part = parts.find(id);
    if (part == parts.end() || part->second.end < 0) continue;
    out.known = true;
    // A commit past the end (a truncated or recreated topic) is nothing to
    // read, not a negative amount.
    if (part->second.end > offset) out.sum += part->second.end - offset;
  }
  return out;
}

lagSum groupLag(const state& s, const groupInfo& group) {
  lagSum out;
  for (const auto& [topic, offsets] : group.committed) {
    lagSum l = lag(s, group, topic);
    if (!l.known) continue;
    out.known = true;
    out.sum += l.sum;
  }
  return out;
}

double groupConsumed(const state& s, const std::string& id, const groupInfo& group) {
  double sum = 0;
  groupTopic key{id, {}};
  for (const auto& [topic, offsets] : group.committed) {
    key.topic = topic;
    if (auto rate = s.consumed.find(key); rate != s.consumed.end()) sum += rate->second;
  }
  return sum;
}

void countLeaders(const std::map<int32_t, partInfo>& parts, std::map<int32_t, int64_t>* counts) {
  for (const auto& [id, part] : parts) {
    if (part.leader >= 0) ++(*counts)[part.leader];
  }
}

std::map<int32_t, int64_t> leaderCounts(const poll& p) {
  std::map<int32_t, int64_t> counts;
  for (const auto& [name, topic] : p.topics) countLeaders(topic.parts, &counts);
  return counts;
}

}  // namespace kafka

#include "kafka/fold.h"

#include <algorithm>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kafka/entities.h"
#include "kafka/events.h"
#include "kafka/figures.h"
#include "kafka/metrics.h"
#include "kafka/progress.h"
#include "kafka/seek.h"
#include "sdk/data/point.h"

namespace kafka {

namespace {

// Sum of the growth from `before` to `after` over the partitions both hold;
// a partition whose offset went backwards, or was unknown before, adds
// nothing.
int64_t growth(const offsetMap& before, const offsetMap& after) {
  int64_t n = 0;
  auto b = before.begin();
  for (const auto& [id, is] : after) {
    while (b != before.end() && b->first < id) ++b;
    if (b == before.end()) break;
    if (b->first != id) continue;
    if (int64_t was = b->second; was >= 0 && is >= was) n += is - was;
  }
  return n;
}

// The same for the end offsets of one topic's partitions in two polls.
int64_t growth(const endColumn::span& before, const endColumn::span& after) {
  int64_t n = 0;
  size_t b = 0;
  for (size_t a = 0; a < after.size; ++a) {
    if (!stepTo(before, b, after.ids[a])) continue;
    if (int64_t was = before.ends[b], is = after.ends[a]; was >= 0 && is >= was) n += is - was;
  }
  return n;
}

// Whether any partition's end offset is known (true for no partitions).
bool anyEndKnown(const endColumn::span& parts) {
  if (parts.size == 0) return true;
  for (size_t i = 0; i < parts.size; ++i) {
    if (parts.ends[i] >= 0) return true;
  }
  return false;
}

// Recomputes topicRate and consumed from the growth of offsets between
// `last` and the bounded poll `next`, `seconds` apart; leaves both as they
// were when `seconds` is not positive. A topic none of whose end offsets
// could be read gets no rate; a group whose offsets could not be fetched
// keeps the rates of the offsets carried for it, or gets none. The end
// offsets are those of s.lastEnds and s.nextEnds.
void rates(state& s, const poll& next, double seconds) {
  if (seconds <= 0) return;
  const poll& last = s.last;

  // Both maps are rewritten in place, in key order, rather than built anew:
  // a cycle whose topics and groups stay the same then moves and allocates
  // nothing for its rates.
  sortedRewrite<std::string, double> topicRates(s.topicRate.entries());
  seeker lastTopics(last.topics);
  size_t place = 0;
  for (const auto& [name, topic] : next.topics) {
    const endColumn::span ends = s.nextEnds.of(place++);
    // A topic none of whose end offsets could be read has no rate this time,
    // rather than a rate of 0.
    if (!anyEndKnown(ends)) continue;
    int64_t n = 0;
    if (auto was = lastTopics.find(name); was != last.topics.end()) {
      n = growth(s.lastEnds.of(static_cast<size_t>(was - last.topics.begin())), ends);
    }
    double* rate = topicRates.keep(name);
    if (rate == nullptr) rate = &topicRates.add(name);
    *rate = static_cast<double>(n) / seconds;
  }
  topicRates.finish();

  sortedRewrite<groupTopic, double> consumed(s.consumed.entries());
  // Reused, so that each key is copied into its capacity.
  groupTopic key;
  seeker lastGroups(last.groups);
  for (const auto& [id, group] : next.groups) {
    key.group = id;
    if (group.fetchFailed) {
      if (group.fetchedAt.IsZero()) continue;
      // Its offsets are those of an earlier reading, if any: so are its
      // rates, which stay as they are.
      key.topic.clear();
      consumed.dropBefore(key);
      consumed.keepWhile([&](const groupTopic& k) { return k.group == id; });
      continue;
    }
    auto was = lastGroups.find(id);
    // Offsets kept from an earlier reading were read before `last`: the
    // growth since then spans the longer time.
    double span = seconds;
    if (was != last.groups.end() && !was->second.fetchedAt.IsZero() && was->second.fetchedAt < s.at) {
      span += static_cast<double>(s.at.Sub(was->second.fetchedAt).count()) / 1e9;
    }
    for (const auto& [topic, offsets] : group.committed) {
      int64_t n = 0;
      if (was != last.groups.end()) {
        if (auto before = was->second.committed.find(topic); before != was->second.committed.end()) {
          n = growth(before->second, offsets);
        }
      }
      key.topic = topic;
      double* rate = consumed.keep(key);
      if (rate == nullptr) rate = &consumed.add(key);
      *rate = static_cast<double>(n) / span;
    }
  }
  consumed.finish();
}

// The rates of a state's first poll: 0 for every topic with an end offset
// and every committed topic of a group whose offsets were fetched. The
// poll's end offsets are those of s.nextEnds.
void firstRates(state& s, const poll& first) {
  s.topicRate.clear();
  size_t place = 0;
  for (const auto& [name, topic] : first.topics) {
    if (anyEndKnown(s.nextEnds.of(place++))) s.topicRate.emplace(name, 0.0);
  }
  s.consumed.clear();
  for (const auto& [id, group] : first.groups) {
    if (group.fetchFailed) continue;
    for (const auto& [topic, offsets] : group.committed) s.consumed.emplace(groupTopic{id, topic}, 0.0);
  }
}

// Stamps the groups of `p` with what this reading told of them, and for a
// group whose description or offset fetch failed keeps the members,
// coordinator or committed offsets of `last` if they were read within
// stale_after. A description that cannot be replaced so leaves the members
// unknown (-1).
void carry(state& s, poll& p, base::Time at) {
  const base::Duration keepFor = s.opts->StaleAfter;
  auto fresh = [&](base::Time t) { return !t.IsZero() && at.Sub(t) <= keepFor; };
  seeker lastGroups(s.last.groups);
  for (auto& [id, g] : p.groups) {
    auto was = lastGroups.find(id);
    const groupInfo* prev = was == s.last.groups.end() ? nullptr : &was->second;
    if (g.listedAt.IsZero()) g.listedAt = at;
    if (!g.describeFailed) {
      g.describedAt = at;
    } else if (prev != nullptr && fresh(prev->describedAt)) {
      g.members = prev->members;
      g.coordinator = prev->coordinator;
      g.describedAt = prev->describedAt;
    } else {
      g.members = -1;
    }
    if (!g.fetchFailed) {
      g.fetchedAt = at;
    } else if (prev != nullptr && fresh(prev->fetchedAt)) {
      g.committed = prev->committed;
      g.fetchedAt = prev->fetchedAt;
    }
  }
}

// Remembers every broker of `next` as live, marks the others not live, and
// forgets those not seen for longer than stale_after.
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

// Messages per second that `group` read, summed over its committed topics;
// unknown when its offsets could not be fetched and none are kept.
// `rate(key)` returns an iterator of s.consumed.
template <typename Rate>
std::optional<double> consumedBy(const state& s, const std::string& id, const groupInfo& group, Rate&& rate) {
  // Offsets that could not be read, and no earlier ones kept: no rate.
  if (group.fetchFailed && group.fetchedAt.IsZero()) return std::nullopt;
  double sum = 0;
  groupTopic key{id, {}};
  for (const auto& [topic, offsets] : group.committed) {
    key.topic = topic;
    if (auto it = rate(key); it != s.consumed.end()) sum += it->second;
  }
  return sum;
}

// The reference text of an entity of `s` into `text`; false when its parts
// make no valid reference (the entity then has none, and no series).
bool refText(const state& s, const model::Kind& kind, std::string_view native, std::string* text) {
  text->clear();
  return !model::AppendEntityRef(*text, s.src.str(), kind, native);
}

// Adds one point at `at` per entity of `last` and metric, then drops the
// series of entities that no longer exist.
void record(state& s, base::Time at) {
  // Entities are named in the order of their maps, which is nearly the
  // order of their reference texts: the update walks the series in order.
  seriesStore::update r(s.series, at.UnixNanos(), kSeriesPoints);
  // Each entity's reference is built in this one buffer, which the update
  // reads until the next entity: no allocation per entity.
  std::string text;
  double rateSum = 0;
  bool anyRate = s.last.topics.empty();
  health all;
  // Every map below is walked in key order alongside the one being visited.
  seeker rates(s.topicRate);
  // Counted while each topic's partitions are at hand, rather than in a
  // walk of its own over all of them.
  nodeCounts leaders;
  for (const auto& [name, topic] : s.last.topics) {
    health h = topicHealth(topic.parts);
    all += h;
    countLeaders(topic.parts, leaders);
    auto rate = rates.find(name);
    if (rate != s.topicRate.end()) {
      rateSum += rate->second;
      anyRate = true;
    }
    if (!refText(s, kTopicKind, name, &text)) continue;
    r.entity(text);
    if (rate != s.topicRate.end()) r.add(kMessagesIn, rate->second);
    if (std::optional<int64_t> n = kept(topic.parts)) r.add(kMessages, static_cast<double>(*n));
    r.add(kUnderReplicated, static_cast<double>(h.under));
    r.add(kOfflinePartitions, static_cast<double>(h.offline));
  }

  for (const auto& [id, info] : s.last.brokers) {
    fmt::format_int digits(id);
    if (!refText(s, kBrokerKind, std::string_view(digits.data(), digits.size()), &text)) continue;
    r.entity(text);
    r.add(kLeaders, static_cast<double>(leaders.of(id)));
  }

  std::vector<topicLag> lags;
  lagSeekers held(s);
  seeker consumed(s.consumed);
  for (const auto& [id, group] : s.last.groups) {
    if (!refText(s, kGroupKind, id, &text)) continue;
    r.entity(text);
    lagSum total;
    timeLag time;
    groupLags(s, group, held, &lags, &total, &time);
    if (total.known) r.add(kLag, static_cast<double>(total.sum));
    if (time.known) r.add(kLagTime, time.seconds);
    auto rate = consumedBy(s, id, group, [&](const groupTopic& key) { return consumed.find(key); });
    if (rate) r.add(kConsumed, *rate);
  }

  model::EntityRef cluster = clusterRef(s);
  if (!cluster.empty()) {
    r.entity(cluster);
    if (anyRate) r.add(kMessagesIn, rateSum);
    r.add(kUnderReplicated, static_cast<double>(all.under));
    r.add(kOfflinePartitions, static_cast<double>(all.offline));
  }
  r.finish();
}

}  // namespace

void fold(state& s, poll p, base::Time at) {
  s.skipped = p.skipped;
  carry(s, p, at);
  fillEnds(s.nextEnds, p.topics);
  if (!s.at.IsZero()) {
    // Durations are nanosecond counts; the division keeps fractions of a
    // second.
    double seconds = static_cast<double>(at.Sub(s.at).count()) / 1e9;
    rates(s, p, seconds);
    changes(s, p, at);
  } else {
    firstRates(s, p);
  }
  seeBrokers(s, p, at);
  s.last = std::move(p);
  std::swap(s.lastEnds, s.nextEnds);
  s.at = at;
  sampleEnds(s.ends, s.last, s.lastEnds, at);
  // The series read the poll's partitions and the end tables just written:
  // recorded before the progress windows are walked, they find more of them
  // still in a cache too small for the cycle's state.
  record(s, at);
  observeProgress(s.progress, s.last, s.lastEnds, at);
  progressChanges(s, at);
}

}  // namespace kafka

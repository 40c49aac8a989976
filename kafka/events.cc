/*
 * Compares two polls and queues a message for each difference it reports, tied to a topic, broker
 * or group reference. `changes` drives the comparison, while `progressChanges` works from the
 * stored group ratings instead. Both hand their findings to `event`, which numbers them and
 * appends them to `s.pending` or counts them in `s.dropped`. `flush` takes the queue out and
 * resets that count, but `s.seq` runs on, so IDs do not repeat within one state.
 */
#include "kafka/events.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/format.h"
#include "kafka/progress.h"
#include "kafka/seek.h"

namespace kafka {

namespace {

std::string label(const std::string& topic, int32_t partition) { return fmt::format("{}/{}", topic, partition); }

bool has(const nodeList& ids, int32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// The evaluations an operator must hear of.
bool alarming(progress p) { return p == progress::stalled || p == progress::stopped || p == progress::rewound; }

// "orders/0, orders/3" for at most five partitions, then how many more.
std::string labels(const std::vector<std::pair<std::string, int32_t>>& parts) {
  const size_t shown = 5;
  std::string out;
  for (size_t i = 0; i < parts.size() && i < shown; ++i) {
    if (i > 0) out += ", ";
    out += label(parts[i].first, parts[i].second);
  }
  if (parts.size() > shown) out += fmt::format(" and {} more", parts.size() - shown);
  return out;
}

// A duration in whole seconds, as "1m30s".
std::string lasting(base::Time from, base::Time to) {
  return base::FormatDuration(to.Sub(from) / base::kSecond * base::kSecond);
}

}  // namespace

void event(state& s, base::Time at, const model::Kind& kind, std::string_view native, model::Severity severity,
           std::string_view eventKind, std::string message) {
  // Tested before the reference is built, so with a full queue an event whose entity would be
  // refused counts as dropped too.
  if (s.pending.size() >= kMaxPending) {
    ++s.dropped;
    return;
  }
  model::EntityRef entity = ref(s, kind, native);
  if (entity.empty()) return;
  // Taken only once the event is certain to be queued, so refused entities leave no gap. All kinds
  // share the one counter: "offline/2" may be followed by "topic-deleted/3".
  ++s.seq;
  model::Event& e = s.pending.emplace_back();
  e.ID = fmt::format("{}/{}", eventKind, s.seq);
  e.Entity = std::move(entity);
  e.At = at;
  e.Severity = severity;
  e.Kind = std::string(eventKind);
  e.Message = std::move(message);
  e.Source = s.src;
}

std::string brokers(const std::vector<int32_t>& ids) {
  if (ids.size() == 1) return fmt::format("broker {}", ids.front());
  return fmt::format("brokers {}", fmt::join(ids, ", "));
}

std::vector<int32_t> missing(const nodeList& from, const nodeList& in) {
  std::vector<int32_t> out;
  for (int32_t id : from) {
    if (!has(in, id)) out.push_back(id);
  }
  return out;
}

void partitionChanges(state& s, base::Time at, const std::string& topic, const partitionMap& before,
                      const partitionMap& after) {
  std::vector<std::string> moves;
  for (const auto& [id, now] : after) {
    auto was = before.find(id);
    // A partition new to the topic has nothing to compare with, and one that is gone is not
    // reached by this walk over `after`.
    if (was == before.end()) continue;
    const partInfo& then = was->second;
    // A negative leader means none: 1 to -1 is offline, -1 to 2 online, 1 to 2 a move, and -1 to
    // -1 matches no branch.
    int32_t l0 = then.leader, l1 = now.leader;
    if (l0 >= 0 && l1 < 0) {
      event(s, at, kTopicKind, topic, model::SevCritical, "offline", label(topic, id) + " has no leader");
    } else if (l0 < 0 && l1 >= 0) {
      event(s, at, kTopicKind, topic, model::SevInfo, "online",
            fmt::format("{} has a leader again, broker {}", label(topic, id), l1));
    } else if (l0 != l1) {
      moves.push_back(fmt::format("{} ({} \u2192 {})", id, l0, l1));
    }
    // A partition that just lost or regained its leader reports that alone:
    // its in-sync list changes with the leader.
    if (std::vector<int32_t> out = missing(then.isr, now.isr); !out.empty() && l1 >= 0) {
      event(s, at, kTopicKind, topic, model::SevWarn, "isr-shrink",
            fmt::format("{}: {} fell out of sync", label(topic, id), brokers(out)));
    }
    // The shrink test needs a leader now, this one needs a leader before, so a list refilled after
    // an outage is not reported. Both can fire for one partition: {1, 2} turning into {1, 3}
    // reports broker 2 out and broker 3 back.
    if (std::vector<int32_t> back = missing(now.isr, then.isr); !back.empty() && l0 >= 0) {
      event(s, at, kTopicKind, topic, model::SevInfo, "isr-expand",
            fmt::format("{}: {} back in sync", label(topic, id), brokers(back)));
    }
  }
  if (!moves.empty()) {
    event(s, at, kTopicKind, topic, model::SevInfo, "leader",
          fmt::format("leaders of {} moved: partition {}", topic, fmt::join(moves, ", ")));
  }
}

void brokerChanges(state& s, const poll& next, base::Time at) {
  for (const auto& [id, info] : s.last.brokers) {
    if (next.brokers.count(id) == 0) {
      std::string native = std::to_string(id);
      event(s, at, kBrokerKind, native, model::SevError, "broker-lost",
            fmt::format("broker {} left the cluster's metadata", id));
    }
  }
  for (const auto& [id, info] : next.brokers) {
    if (s.last.brokers.count(id) == 0) {
      std::string native = std::to_string(id);
      event(s, at, kBrokerKind, native, model::SevInfo, "broker-joined",
            fmt::format("broker {} joined the cluster's metadata", id));
    }
  }
}

void changes(state& s, const poll& next, base::Time at) {
  const poll& last = s.last;
  seeker lastTopics(last.topics);
  for (const auto& [name, topic] : next.topics) {
    auto was = lastTopics.find(name);
    if (was != last.topics.end()) {
      partitionChanges(s, at, name, was->second.parts, topic.parts);
    } else {
      // Only the creation is reported; a partition that starts without a leader raises no
      // "offline" event here.
      event(s, at, kTopicKind, name, model::SevInfo, "topic-created", "topic " + name + " was created");
    }
  }
  seeker nextTopics(next.topics);
  for (const auto& [name, topic] : last.topics) {
    if (nextTopics.find(name) == next.topics.end()) {
      event(s, at, kTopicKind, name, model::SevInfo, "topic-deleted", "topic " + name + " was deleted");
    }
  }
  brokerChanges(s, next, at);
  seeker lastGroups(last.groups);
  for (const auto& [id, group] : next.groups) {
    auto was = lastGroups.find(id);
    // Groups that appear or vanish raise nothing; only a state that differs between the polls
    // does.
    if (was == last.groups.end() || was->second.state == group.state) continue;
    // Judged by the state entered: a return to "Stable" is information, anything else, "Empty"
    // included, a warning.
    event(s, at, kGroupKind, id, group.state == "Stable" ? model::SevInfo : model::SevWarn, "group-state",
          fmt::format("group {} went from {} to {}", id, was->second.state, group.state));
  }
}

void progressChanges(state& s, base::Time at) {
  // Both maps are in group order. The latest ratings are observeProgress's.
  seeker groups(s.last.groups);
  for (auto& [id, g] : s.progress) {
    // Skipping unknown leaves `verdict` and `since` alone, so a group that goes from stalled to
    // unknown and back to stalled raises no second event.
    if (g.latest == progress::unknown || g.latest == g.verdict) continue;
    // A new verdict: its event names the partitions that gave it.
    auto group = groups.find(id);
    int members = group == s.last.groups.end() ? -1 : group->second.members;
    // `latest` is only the rating; the messages also need the worst partitions and the time that
    // goes with them, so the group is evaluated again.
    progressVerdict v = evaluateGroup(g, members);
    // Saved before the overwrite, because the recovery message names the state that ended and how
    // long it held.
    progress was = g.verdict;
    base::Time wasSince = g.since;
    g.verdict = v.value;
    g.since = at;
    switch (v.value) {
      case progress::stalled:
        event(s, at, kGroupKind, id, model::SevWarn, "group-stalled",
              fmt::format("group {} stalled: no commit on {} for {}", id, labels(v.worst), lasting(v.worstSince, at)));
        break;
      case progress::stopped:
        event(s, at, kGroupKind, id, model::SevWarn, "group-stopped",
              fmt::format("group {} stopped: no members, and {} behind with no commit for {}", id, labels(v.worst),
                          lasting(v.worstSince, at)));
        break;
      case progress::rewound:
        event(s, at, kGroupKind, id, model::SevWarn, "group-rewound",
              fmt::format("group {} rewound: the committed offset of {} went backwards", id, labels(v.worst)));
        break;
      default:
        // A change between two verdicts that need no alarm is silent; only leaving an alarming one
        // is reported.
        if (alarming(was)) {
          event(s, at, kGroupKind, id, model::SevInfo, "group-progressing",
                fmt::format("group {} is progressing again after {} {}", id, lasting(wasSince, at), progressText(was)));
        }
    }
  }
}

std::vector<model::Event> flush(state& s, base::Time at) {
  std::vector<model::Event> out = std::move(s.pending);
  // A moved-from vector has no guaranteed content, so the queue is emptied explicitly.
  s.pending = {};
  if (s.dropped > 0) {
    model::EntityRef cluster = clusterRef(s);
    if (!cluster.empty()) {
      // Appended to `out` directly, past the limit that `event` applies, so a full queue of 500
      // flushes as 501 events. The number still comes from the shared counter.
      ++s.seq;
      model::Event& e = out.emplace_back();
      e.ID = fmt::format("dropped/{}", s.seq);
      e.Entity = std::move(cluster);
      e.At = at;
      e.Severity = model::SevWarn;
      e.Kind = "dropped";
      e.Message = fmt::format("{} more events were dropped", s.dropped);
      e.Source = s.src;
    }
  }
  s.dropped = 0;
  return out;
}

}  // namespace kafka

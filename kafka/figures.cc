#include "kafka/figures.h"

#include <iterator>

#include "base/prefetch.h"

namespace kafka {

health topicHealth(const partitionMap& parts) {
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

std::optional<int64_t> kept(const partitionMap& parts) {
  int64_t n = 0;
  bool known = parts.empty();
  for (const auto& [id, part] : parts) {
    if (part.start >= 0 && part.end >= part.start) {
      n += part.end - part.start;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  return n;
}

namespace {

// The messages lag for a topic that `last` holds with the partitions
// `parts`: a walk of the committed offsets alongside them, both in
// partition order.
lagSum partsLag(const offsetMap& committed, const endColumn::span& parts) {
  lagSum out;
  size_t i = 0;
  for (const auto& [id, offset] : committed) {
    if (!stepTo(parts, i, id) || parts.ends[i] < 0) continue;
    out.known = true;
    // A commit past the end (a truncated or recreated topic) is nothing to
    // read, not a negative amount.
    if (parts.ends[i] > offset) out.sum += parts.ends[i] - offset;
  }
  return out;
}

// The time lag for a topic that `last` holds with the partitions `parts`
// and whose end offsets are in `table`. The table's rows are those of the
// topic's partitions in `last` (sampleEnds fits them), so a partition's
// row is found where its place is, and searched only if not.
timeLag partsTimeLag(const state& s, const offsetMap& committed, const endColumn::span& parts, const endTable* table) {
  timeLag out;
  size_t i = 0;
  for (const auto& [id, offset] : committed) {
    if (!stepTo(parts, i, id)) continue;
    timeLag l = table != nullptr && i < table->ids.size() && table->ids[i] == id
                    ? rowLag(s.ends, *table, i, offset, s.at)
                    : partitionLag(s.ends, table, id, offset, s.at);
    // The partition that cannot be placed may be the one furthest behind.
    if (!l.known) return {};
    out = later(out, l);
  }
  return out;
}

}  // namespace

void groupLags(const state& s, const groupInfo& group, topicSeeker& held, std::vector<topicLag>* out, lagSum* total,
               timeLag* time) {
  lagSeekers seek(s);
  seek.held = held;
  groupLags(s, group, seek, out, total, time);
  held = seek.held;
}

void groupLags(const state& s, const groupInfo& group, lagSeekers& seek, std::vector<topicLag>* out, lagSum* total,
               timeLag* time) {
  out->clear();
  *total = {};
  timeLag latest;
  bool placed = true;  // every held topic's time lag is known
  // Each topic's end table is looked up a topic ahead and its rows asked
  // of the processor: at scale they are not in the cache, and would be
  // waited for topic by topic.
  auto seekTable = [&](const std::string& topic) -> const endTable* {
    auto table = seek.tables.find(topic);
    if (table == s.ends.topics.end()) return nullptr;
    base::Prefetch(table->second.ends.data(), table->second.ends.size() * sizeof(int64_t));
    return &table->second;
  };
  const endTable* next = group.committed.empty() ? nullptr : seekTable(group.committed.begin()->first);
  for (auto c = group.committed.begin(); c != group.committed.end(); ++c) {
    const auto& [topic, offsets] = *c;
    const endTable* table = next;
    if (std::next(c) != group.committed.end()) next = seekTable(std::next(c)->first);
    auto it = seek.held.find(topic);
    if (it == s.last.topics.end()) continue;
    topicLag& l = out->emplace_back();
    l.topic = &topic;
    l.place = static_cast<size_t>(it - s.last.topics.begin());
    const endColumn::span parts = s.lastEnds.of(l.place);
    l.messages = partsLag(offsets, parts);
    l.time = partsTimeLag(s, offsets, parts, table);
    if (l.messages.known) {
      total->known = true;
      total->sum += l.messages.sum;
    }
    if (!l.time.known) {
      placed = false;
    } else {
      latest = later(latest, l.time);
    }
  }
  *time = placed ? latest : timeLag{};
}

void countLeaders(const partitionMap& parts, nodeCounts& counts) {
  for (const auto& [id, part] : parts) {
    if (part.leader >= 0) counts.add(part.leader);
  }
}

}  // namespace kafka

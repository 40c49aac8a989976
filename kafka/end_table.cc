#include "kafka/end_table.h"

#include <algorithm>
#include <utility>

#include "base/prefetch.h"
#include "kafka/poll.h"
#include "kafka/seek.h"

namespace kafka {

namespace {

// Fits `t` to the partitions `parts` of a topic, keeping the rows of
// partitions it already had. Partition lists rarely change, so this seldom
// allocates.
void fit(endTable& t, const endColumn::span& parts) {
  if (std::equal(t.ids.begin(), t.ids.end(), parts.ids, parts.ids + parts.size)) return;
  endTable next;
  next.ids.assign(parts.ids, parts.ids + parts.size);
  next.ends.assign(parts.size * kEndSamples, -1);
  size_t old = 0;
  for (size_t row = 0; row < parts.size; ++row) {
    const int32_t id = parts.ids[row];
    while (old < t.ids.size() && t.ids[old] < id) ++old;
    if (old < t.ids.size() && t.ids[old] == id) {
      std::copy_n(t.ends.begin() + static_cast<ptrdiff_t>(old * kEndSamples), kEndSamples,
                  next.ends.begin() + static_cast<ptrdiff_t>(row * kEndSamples));
    }
  }
  t = std::move(next);
}

// How many tables ahead of its walk sampleEnds asks for rows.
constexpr size_t kTablesAhead = 3;

// One sample of a partition's row.
struct sample {
  int64_t end;
  int64_t at;
};

}  // namespace

timeLag later(const timeLag& a, const timeLag& b) {
  if (!b.known) return a;
  if (!a.known || b.seconds > a.seconds) return b;
  if (b.seconds == a.seconds && b.estimated) return b;
  return a;
}

void sampleEnds(endHistory& h, const poll& last, base::Time at) {
  endColumn ends;
  fillEnds(ends, last.topics);
  sampleEnds(h, last, ends, at);
}

void sampleEnds(endHistory& h, const poll& last, const endColumn& lastEnds, base::Time at) {
  const int slot = (h.newest + 1) % kEndSamples;
  const int before = h.newest;
  h.newest = slot;
  h.times[slot] = at.UnixNanos();
  // The topics some group reads, by their place among the poll's topics.
  // Each group's topics come in order, and groups often read topics that
  // sort after those of the group before: the lookups mostly step forward.
  std::vector<bool>& read = h.read;
  read.assign(last.topics.size(), false);
  seeker topics(last.topics);
  for (const auto& [id, group] : last.groups) {
    for (const auto& [name, offsets] : group.committed) {
      auto topic = topics.find(name);
      if (topic != last.topics.end()) read[static_cast<size_t>(topic - last.topics.begin())] = true;
    }
  }
  // Then the tables are rewritten in one walk of the topics, in name order:
  // those of topics no group reads, or no longer in the poll, are dropped.
  sortedRewrite<std::string, endTable> tables(h.topics.entries());
  size_t place = 0;
  for (const auto& [name, topic] : last.topics) {
    const size_t at = place++;
    if (!read[at]) continue;
    const endColumn::span parts = lastEnds.of(at);
    endTable* t = tables.keep(name);
    // The rows of a table a few on, read while this one's are: at scale
    // they are not in the cache, and the groups' lags read them next.
    if (const endTable* later = tables.ahead(kTablesAhead)) {
      base::PrefetchForWrite(later->ends.data(), later->ends.size() * sizeof(int64_t));
    }
    if (t == nullptr) t = &tables.add(name);
    fit(*t, parts);
    for (size_t row = 0; row < parts.size; ++row) {
      int64_t* ends = t->ends.data() + row * kEndSamples;
      const int64_t end = parts.ends[row];
      if (end >= 0) {
        // The latest end seen before, to notice one that went backwards.
        for (int k = 0, i = before; k < kEndSamples - 1 && i >= 0; ++k, i = (i + kEndSamples - 1) % kEndSamples) {
          if (ends[i] < 0) continue;
          if (end < ends[i]) std::fill_n(ends, kEndSamples, -1);
          break;
        }
      }
      ends[slot] = end;
    }
  }
  tables.finish();
}

const endTable* tableOf(const endHistory& h, const std::string& topic) {
  auto t = h.topics.find(topic);
  return t == h.topics.end() ? nullptr : &t->second;
}

timeLag partitionLag(const endHistory& h, const std::string& topic, int32_t part, int64_t committed, base::Time now) {
  return partitionLag(h, tableOf(h, topic), part, committed, now);
}

timeLag partitionLag(const endHistory& h, const endTable* t, int32_t part, int64_t committed, base::Time now) {
  if (t == nullptr) return {};
  const std::vector<int32_t>& ids = t->ids;
  auto id = std::lower_bound(ids.begin(), ids.end(), part);
  if (id == ids.end() || *id != part) return {};
  return rowLag(h, *t, static_cast<size_t>(id - ids.begin()), committed, now);
}

timeLag rowLag(const endHistory& h, const endTable& t, size_t row, int64_t committed, base::Time now) {
  timeLag out;
  if (h.newest < 0) return out;
  const int64_t* ends = t.ends.data() + row * kEndSamples;

  // The row's samples are read from the newest back, and only as far as the
  // committed offset: a group near the end needs one or two of them, and
  // at scale each row read is a wait on memory. Ends never decrease towards
  // the newest.
  auto valid = [&](int i) { return h.times[i] != 0 && ends[i] >= 0; };
  auto before = [](int i) { return (i + kEndSamples - 1) % kEndSamples; };
  int i = h.newest;
  int k = 0;
  for (; k < kEndSamples && !valid(i); ++k) i = before(i);
  if (k == kEndSamples) return out;
  out.known = true;
  sample latest{ends[i], h.times[i]};
  if (committed >= latest.end) return out;

  // The oldest sample seen so far, all of them past the offset.
  sample after = latest;
  bool placed = false;
  double when = 0;
  for (++k, i = before(i); k < kEndSamples; ++k, i = before(i)) {
    if (!valid(i)) continue;
    const sample a{ends[i], h.times[i]};
    if (a.end <= committed) {
      // The latest sample at or before the offset, and the next one, which
      // is past it.
      double share = static_cast<double>(committed - a.end) / static_cast<double>(after.end - a.end);
      when = static_cast<double>(a.at) + share * static_cast<double>(after.at - a.at);
      placed = true;
      break;
    }
    after = a;
  }
  if (!placed) {
    // Older than every sample: placed by the rate the samples show.
    const sample& oldest = after;
    if (latest.at <= oldest.at || latest.end <= oldest.end) return timeLag{};
    double perNano = static_cast<double>(latest.end - oldest.end) / static_cast<double>(latest.at - oldest.at);
    when = static_cast<double>(oldest.at) - static_cast<double>(oldest.end - committed) / perNano;
    out.estimated = true;
  }
  out.seconds = std::max(0.0, (static_cast<double>(now.UnixNanos()) - when) / 1e9);
  return out;
}

}  // namespace kafka

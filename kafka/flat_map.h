// The module's ordered maps in one block (base/flat_map.h), and the walks
// that rewrite them in place: what a poll and the state keep for the few
// partitions of a topic, the topics and groups of a poll, the few topics a
// group commits on, and the like.
#ifndef TELDRIX_KAFKA_FLAT_MAP_H_
#define TELDRIX_KAFKA_FLAT_MAP_H_

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

#include "base/flat_map.h"

namespace kafka {

template <typename K, typename V>
using flatMap = base::FlatMap<K, V>;

// Merges `more` into `entries`, both in ascending key order and with no key
// in both, in one pass; `more` is left empty.
template <typename K, typename V>
void mergeSorted(std::vector<std::pair<K, V>>& entries, std::vector<std::pair<K, V>>& more) {
  if (more.empty()) return;
  std::vector<std::pair<K, V>> merged;
  merged.reserve(entries.size() + more.size());
  std::merge(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()),
             std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()), std::back_inserter(merged),
             [](const std::pair<K, V>& a, const std::pair<K, V>& b) { return a.first < b.first; });
  entries = std::move(merged);
  more.clear();
}

// A rewrite of entries held in ascending key order (a flatMap's, or any
// vector of pairs kept so) by a walk that visits, in ascending order, the
// keys to keep and to add. Kept entries move towards the front, into the
// slots of those dropped; new ones wait aside and are merged in once, by
// finish(). So no change costs more than a pass over the entries, however
// many keys come and go, and a walk that keeps every key and adds none
// moves and allocates nothing.
//
//   sortedRewrite<int32_t, window> w(windows);
//   for (int32_t id : wanted) {
//     window* v = w.keep(id);       // null when `id` has no entry
//     if (v == nullptr) v = &w.add(id);
//   }
//   w.finish();                     // the entries not kept are gone
template <typename K, typename V>
class sortedRewrite {
 public:
  using entry = std::pair<K, V>;

  explicit sortedRewrite(std::vector<entry>& entries) : entries_(entries) {}
  sortedRewrite(const sortedRewrite&) = delete;
  sortedRewrite& operator=(const sortedRewrite&) = delete;

  // Keeps the entry of `key` and returns its value, or null when there is
  // none; drops the entries before it not kept yet. Keys must come in
  // ascending order, across keep() and add().
  template <typename Key>
  V* keep(const Key& key) {
    dropBefore(key);
    if (read_ == entries_.size() || key < entries_[read_].first) return nullptr;
    return &keepNext();
  }

  // Drops the entries before `key` not kept yet.
  template <typename Key>
  void dropBefore(const Key& key) {
    while (read_ < entries_.size() && entries_[read_].first < key) ++read_;
  }

  // Keeps the entries not visited yet, from the first on, for as long as
  // `inRun(key)` holds: a run of keys that share a prefix, say.
  template <typename Pred>
  void keepWhile(Pred&& inRun) {
    while (read_ < entries_.size() && inRun(std::as_const(entries_[read_].first))) keepNext();
  }

  // A new entry of `key`, which has none; its value stays where it is until
  // the next add() or finish().
  template <typename Key>
  V& add(Key&& key) {
    return added_
        .emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(key)), std::forward_as_tuple())
        .second;
  }

  // The value of the first entry not visited yet, or null: for a walk that
  // asks for the memory of what comes next.
  const V* next() const { return ahead(0); }
  // The value `k` entries after that one, or null.
  const V* ahead(size_t k) const { return read_ + k < entries_.size() ? &entries_[read_ + k].second : nullptr; }

  // Drops every entry not kept and merges the new ones in; once, at the
  // end of the walk.
  void finish() {
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(write_), entries_.end());
    mergeSorted(entries_, added_);
  }

 private:
  V& keepNext() {
    if (write_ != read_) entries_[write_] = std::move(entries_[read_]);
    ++read_;
    return entries_[write_++].second;
  }

  std::vector<entry>& entries_;
  size_t read_ = 0;   // the next entry not visited
  size_t write_ = 0;  // the slot of the next entry kept
  std::vector<entry> added_;
};

}  // namespace kafka

#endif  // TELDRIX_KAFKA_FLAT_MAP_H_

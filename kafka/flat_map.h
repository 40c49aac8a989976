// An ordered map held in one block, in ascending key order: what a poll and
// the state keep for the few partitions of a topic, the few topics a group
// commits on, and the like.
//
// A cluster has tens of thousands of topics and each has a handful of
// partitions. In a tree map every partition would be a heap block of its
// own, with three pointers and the allocator's header around a value of a
// few words, and every walk over the partitions would chase them across the
// heap. Here the entries of a topic lie side by side, so a walk reads them
// in the order they are stored.
//
// It offers the part of std::map's interface that its users need; lookups
// take any type the keys compare with (a string_view for string keys).
// Unlike a std::map, adding or erasing a key moves the entries after it,
// and so invalidates references and iterators to them; adding keys in
// ascending order, as the reading does, only ever appends. Keys must not be
// changed through an iterator.
//
//   flatMap<int32_t, int64_t> offsets{{0, 12}, {2, 40}};
//   offsets[1] = 30;                      // kept in order: 0, 1, 2
//   for (const auto& [id, offset] : offsets) ...
#ifndef TELDRIX_KAFKA_FLAT_MAP_H_
#define TELDRIX_KAFKA_FLAT_MAP_H_

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kafka {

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

template <typename K, typename V>
class flatMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  flatMap() = default;
  // As a std::map built from the same list: of entries with the same key,
  // the first counts.
  flatMap(std::initializer_list<value_type> entries) {
    items_.reserve(entries.size());
    for (const value_type& e : entries) try_emplace(e.first, e.second);
  }

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  void reserve(size_t n) { items_.reserve(n); }

  // The first entry whose key is not below `key`.
  template <typename Key>
  iterator lower_bound(const Key& key) {
    return std::lower_bound(items_.begin(), items_.end(), key, before<Key>);
  }
  template <typename Key>
  const_iterator lower_bound(const Key& key) const {
    return std::lower_bound(items_.begin(), items_.end(), key, before<Key>);
  }

  template <typename Key>
  iterator find(const Key& key) {
    auto it = lower_bound(key);
    return it != items_.end() && !(key < it->first) ? it : items_.end();
  }
  template <typename Key>
  const_iterator find(const Key& key) const {
    auto it = lower_bound(key);
    return it != items_.end() && !(key < it->first) ? it : items_.end();
  }
  template <typename Key>
  size_t count(const Key& key) const {
    return find(key) == end() ? 0 : 1;
  }

  // The value of `key`, which must be there.
  template <typename Key>
  const V& at(const Key& key) const {
    auto it = find(key);
    if (it == items_.end()) throw std::out_of_range("flatMap::at: no such key");
    return it->second;
  }
  template <typename Key>
  V& at(const Key& key) {
    auto it = find(key);
    if (it == items_.end()) throw std::out_of_range("flatMap::at: no such key");
    return it->second;
  }

  // The entry of `key`, made from `args` when there is none; true when made.
  template <typename Key, typename... Args>
  std::pair<iterator, bool> try_emplace(Key&& key, Args&&... args) {
    // The reading gives keys in ascending order: then each one is appended.
    if (items_.empty() || items_.back().first < key) {
      items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
      return {std::prev(items_.end()), true};
    }
    auto it = lower_bound(key);
    if (!(key < it->first)) return {it, false};
    return {make(it, std::forward<Key>(key), std::forward<Args>(args)...), true};
  }
  std::pair<iterator, bool> emplace(K key, V value) { return try_emplace(std::move(key), std::move(value)); }

  V& operator[](const K& key) { return try_emplace(key).first->second; }
  V& operator[](K&& key) { return try_emplace(std::move(key)).first->second; }

  iterator erase(const_iterator at) { return items_.erase(at); }
  iterator erase(const_iterator from, const_iterator to) { return items_.erase(from, to); }
  template <typename Key>
    requires(!std::is_convertible_v<const Key&, const_iterator>)
  size_t erase(const Key& key) {
    auto it = find(key);
    if (it == items_.end()) return 0;
    items_.erase(it);
    return 1;
  }

  // The entries themselves, for a walk that rewrites the map in place
  // (sortedRewrite below), which must leave them in ascending key order,
  // each key once.
  std::vector<value_type>& entries() { return items_; }

  friend bool operator==(const flatMap&, const flatMap&) = default;

 private:
  template <typename Key>
  static bool before(const value_type& e, const Key& key) {
    return e.first < key;
  }

  // A new entry at `at`: made at the end and rotated into place.
  template <typename Key, typename... Args>
  iterator make(iterator at, Key&& key, Args&&... args) {
    const ptrdiff_t place = at - items_.begin();
    items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(key)),
                        std::forward_as_tuple(std::forward<Args>(args)...));
    at = items_.begin() + place;
    std::rotate(at, std::prev(items_.end()), items_.end());
    return at;
  }

  std::vector<value_type> items_;
};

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
  const V* next() const { return read_ < entries_.size() ? &entries_[read_].second : nullptr; }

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

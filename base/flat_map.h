// FlatMap: an ordered map held in one block, in ascending key order.
//
// The data the module rebuilds or rewalks on every poll is made of many
// small maps: the few partitions of each of thousands of topics, the
// committed topics of each group, the handful of attributes of each of tens
// of thousands of entities and edges. In a tree map every entry would be a
// heap block of its own, with three pointers and the allocator's header
// around a value of a few words, and every walk over them, once they no
// longer fit the processor's caches, would wait for the entries one by one.
// Here a map's entries lie side by side, so a walk reads them in the order
// they are stored, and a map costs one heap block (a map never filled costs
// none).
//
// It offers the part of std::map's interface that the code needs, with the
// same answers: each key is there once, in ascending order by the keys' <,
// and adding a key that is there already leaves its value alone (except
// insert_or_assign and operator[]). Lookups take any type the keys compare
// with, so that a string key is found by a string_view or a literal without
// building a string.
//
// Unlike a std::map, adding or erasing a key moves the entries after it,
// and so invalidates iterators, pointers and references to them; adding one
// when the block is full moves every entry. Take a copy of a value before
// adding a key: in `m["b"] = m["a"]` the reference to "a" may be read after
// "b" moved it. Adding a key greater than every key present only appends,
// which is how most maps are built (the reading gives keys in order). Keys
// must not be changed through an iterator: the order of the block is the
// map's index.
//
//   base::FlatMap<int32_t, int64_t> offsets{{0, 12}, {2, 40}};
//   offsets[1] = 30;                      // kept in order: 0, 1, 2
//   for (const auto& [id, offset] : offsets) ...
#ifndef TELDRIX_BASE_FLAT_MAP_H_
#define TELDRIX_BASE_FLAT_MAP_H_

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace base {

template <typename K, typename V>
class FlatMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using reverse_iterator = typename std::vector<value_type>::reverse_iterator;
  using const_reverse_iterator = typename std::vector<value_type>::const_reverse_iterator;

  FlatMap() = default;
  // As a std::map built from the same list: of entries with the same key,
  // the first counts.
  FlatMap(std::initializer_list<value_type> entries) {
    entries_.reserve(entries.size());
    for (const value_type& e : entries) try_emplace(e.first, e.second);
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const_iterator cbegin() const { return entries_.cbegin(); }
  const_iterator cend() const { return entries_.cend(); }
  reverse_iterator rbegin() { return entries_.rbegin(); }
  reverse_iterator rend() { return entries_.rend(); }
  const_reverse_iterator rbegin() const { return entries_.rbegin(); }
  const_reverse_iterator rend() const { return entries_.rend(); }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Drops every entry and keeps the block, for a map that is filled again.
  void clear() { entries_.clear(); }
  // Makes room for `n` entries in one block, so that adding up to that many
  // allocates nothing more.
  void reserve(size_t n) { entries_.reserve(n); }
  size_t capacity() const { return entries_.capacity(); }

  // The first entry whose key is not below `key`.
  template <typename Key>
  iterator lower_bound(const Key& key) {
    return std::lower_bound(entries_.begin(), entries_.end(), key, before<Key>);
  }
  template <typename Key>
  const_iterator lower_bound(const Key& key) const {
    return std::lower_bound(entries_.begin(), entries_.end(), key, before<Key>);
  }

  template <typename Key>
  iterator find(const Key& key) {
    auto it = lower_bound(key);
    return it != entries_.end() && !(key < it->first) ? it : entries_.end();
  }
  template <typename Key>
  const_iterator find(const Key& key) const {
    auto it = lower_bound(key);
    return it != entries_.end() && !(key < it->first) ? it : entries_.end();
  }
  template <typename Key>
  bool contains(const Key& key) const {
    return find(key) != end();
  }
  template <typename Key>
  size_t count(const Key& key) const {
    return contains(key) ? 1 : 0;
  }

  // The value of `key`; throws std::out_of_range when there is none.
  template <typename Key>
  V& at(const Key& key) {
    return const_cast<V&>(std::as_const(*this).at(key));
  }
  template <typename Key>
  const V& at(const Key& key) const {
    auto it = find(key);
    if (it == entries_.end()) throw std::out_of_range("base::FlatMap::at: no such key");
    return it->second;
  }

  // The entry of `key`, its value made from `args` when there is none
  // (`args` are then left untouched); true when made.
  template <typename Key, typename... Args>
  std::pair<iterator, bool> try_emplace(Key&& key, Args&&... args) {
    iterator at = entries_.end();
    if (!entries_.empty() && !(entries_.back().first < key)) {
      at = lower_bound(key);
      if (!(key < at->first)) return {at, false};
    }
    at = entries_.emplace(at, std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    return {at, true};
  }
  // As try_emplace: an existing value is kept.
  template <typename Key, typename... Args>
  std::pair<iterator, bool> emplace(Key&& key, Args&&... args) {
    return try_emplace(std::forward<Key>(key), std::forward<Args>(args)...);
  }
  std::pair<iterator, bool> insert(const value_type& entry) { return try_emplace(entry.first, entry.second); }
  std::pair<iterator, bool> insert(value_type&& entry) {
    return try_emplace(std::move(entry.first), std::move(entry.second));
  }
  // The entry of `key`, set to `value` whether or not it was there; true
  // when made.
  template <typename Key, typename Value>
  std::pair<iterator, bool> insert_or_assign(Key&& key, Value&& value) {
    auto [it, made] = try_emplace(std::forward<Key>(key));
    it->second = std::forward<Value>(value);
    return {it, made};
  }
  // The value of `key`, made by V's default constructor when there is none.
  template <typename Key>
  V& operator[](Key&& key) {
    return try_emplace(std::forward<Key>(key)).first->second;
  }

  // The entry after the one erased.
  iterator erase(const_iterator at) { return entries_.erase(at); }
  iterator erase(const_iterator from, const_iterator to) { return entries_.erase(from, to); }
  // How many entries went: 0 or 1.
  template <typename Key>
    requires(!std::is_convertible_v<const Key&, const_iterator>)
  size_t erase(const Key& key) {
    auto it = find(key);
    if (it == entries_.end()) return 0;
    entries_.erase(it);
    return 1;
  }

  void swap(FlatMap& other) noexcept { entries_.swap(other.entries_); }
  friend void swap(FlatMap& a, FlatMap& b) noexcept { a.swap(b); }

  // The entries themselves, for a walk that rewrites the map in place, which
  // must leave them in ascending key order, each key once.
  std::vector<value_type>& entries() { return entries_; }

  // The same keys with equal values (V's ==). Equal maps hold the same
  // entries in the same order.
  friend bool operator==(const FlatMap&, const FlatMap&) = default;

 private:
  template <typename Key>
  static bool before(const value_type& e, const Key& key) {
    return e.first < key;
  }

  std::vector<value_type> entries_;
};

}  // namespace base

#endif  // TELDRIX_BASE_FLAT_MAP_H_

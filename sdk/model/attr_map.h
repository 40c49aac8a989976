// AttrMap: the attributes of an entity or an edge, or the fields of an
// event, by name, held in one block in ascending key order.
//
// A world of tens of thousands of entities and edges is built, digested,
// encoded and freed on every poll, and each item has a handful of
// attributes. In a tree map each attribute would be a heap block of its own,
// and every walk over a world larger than the processor's caches would wait
// for them one by one; here an item's attributes lie side by side, so a walk
// reads them in the order they are stored, and a map costs one heap block
// (a map never filled costs none).
//
// It offers the part of std::map<std::string, Value>'s interface that the
// code needs, with the same answers: keys are ordered byte by byte, as
// std::string's operator< orders them, each key is there once, and
// inserting a key that is there already leaves its value alone (except
// insert_or_assign and operator[]). Lookups take a std::string_view, so
// looking up a literal builds no string.
//
// Unlike a std::map, adding or erasing a key moves the entries after it,
// and so invalidates iterators, pointers and references to them; adding
// one when the block is full moves every entry. Take a copy of a value
// before adding a key: in `m["b"] = m["a"]` the reference to "a" may be
// read after "b" moved it. Adding a key greater than every key present
// only appends, which is how most maps are built. Keys must not be changed
// through an iterator: the order of the block is the map's index.
//
//   model::AttrMap attrs{{"partitions", model::Number(3)}};
//   attrs.emplace("leader", model::Number(1));  // placed before "partitions"
//   if (auto it = attrs.find("leader"); it != attrs.end()) ...
//   for (const auto& [key, value] : attrs) ...  // in ascending key order
#ifndef TELDRIX_SDK_MODEL_ATTR_MAP_H_
#define TELDRIX_SDK_MODEL_ATTR_MAP_H_

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "sdk/model/value.h"

namespace model {

// What a key of a new entry may be given as: anything that reads as text
// and makes a std::string (a literal, a std::string, a string_view).
template <typename K>
concept AttrKey = std::convertible_to<const K&, std::string_view> && std::constructible_from<std::string, K&&>;

class AttrMap {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using value_type = std::pair<std::string, Value>;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;
  using reverse_iterator = std::vector<value_type>::reverse_iterator;
  using const_reverse_iterator = std::vector<value_type>::const_reverse_iterator;

  AttrMap() = default;
  // As a std::map built from the same list: of entries with the same key,
  // the first counts.
  AttrMap(std::initializer_list<value_type> entries) {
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
  iterator lower_bound(std::string_view key) { return std::lower_bound(begin(), end(), key, keyBefore); }
  const_iterator lower_bound(std::string_view key) const { return std::lower_bound(begin(), end(), key, keyBefore); }

  iterator find(std::string_view key) {
    auto it = lower_bound(key);
    return it != end() && std::string_view(it->first) == key ? it : end();
  }
  const_iterator find(std::string_view key) const {
    auto it = lower_bound(key);
    return it != end() && std::string_view(it->first) == key ? it : end();
  }
  size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  bool contains(std::string_view key) const { return find(key) != end(); }

  // The value of `key`; throws std::out_of_range when there is none.
  Value& at(std::string_view key) { return const_cast<Value&>(std::as_const(*this).at(key)); }
  const Value& at(std::string_view key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("model::AttrMap::at: no attribute " + std::string(key));
    return it->second;
  }

  // The entry of `key`, its value made from `args` when there is none
  // (`args` are then left untouched); true when made.
  template <AttrKey K, typename... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    const std::string_view k(key);
    iterator at = end();
    if (!entries_.empty() && !keyBefore(entries_.back(), k)) {
      at = lower_bound(k);
      if (std::string_view(at->first) == k) return {at, false};
    }
    at = entries_.emplace(at, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    return {at, true};
  }
  // As try_emplace: an existing value is kept.
  template <AttrKey K, typename... Args>
  std::pair<iterator, bool> emplace(K&& key, Args&&... args) {
    return try_emplace(std::forward<K>(key), std::forward<Args>(args)...);
  }
  std::pair<iterator, bool> insert(const value_type& entry) { return try_emplace(entry.first, entry.second); }
  std::pair<iterator, bool> insert(value_type&& entry) {
    return try_emplace(std::move(entry.first), std::move(entry.second));
  }
  // The entry of `key`, set to `value` whether or not it was there; true
  // when made.
  template <AttrKey K, typename V>
  std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
    auto [it, made] = try_emplace(std::forward<K>(key));
    it->second = std::forward<V>(value);
    return {it, made};
  }
  // The value of `key`, made as TypeNone when there is none.
  template <AttrKey K>
  Value& operator[](K&& key) {
    return try_emplace(std::forward<K>(key)).first->second;
  }

  // The entry after the one erased.
  iterator erase(const_iterator at) { return entries_.erase(at); }
  iterator erase(const_iterator from, const_iterator to) { return entries_.erase(from, to); }
  // How many entries went: 0 or 1.
  size_t erase(std::string_view key) {
    auto it = find(key);
    if (it == end()) return 0;
    entries_.erase(it);
    return 1;
  }

  void swap(AttrMap& other) noexcept { entries_.swap(other.entries_); }
  friend void swap(AttrMap& a, AttrMap& b) noexcept { a.swap(b); }

  // The same keys with equal values (Value's ==, under which a NaN is
  // unequal to itself). Equal maps hold the same entries in the same order.
  friend bool operator==(const AttrMap&, const AttrMap&) = default;

 private:
  static bool keyBefore(const value_type& entry, std::string_view key) { return std::string_view(entry.first) < key; }

  std::vector<value_type> entries_;
};

}  // namespace model

#endif  // TELDRIX_SDK_MODEL_ATTR_MAP_H_

// A map from 32-bit IDs (partition IDs) to values, held in one block in
// ascending ID order: what a poll keeps per topic and per group's topic.
//
// A topic has a handful of partitions, and a cluster tens of thousands of
// topics: in a tree map each partition would be a heap block of its own,
// with two pointers and the allocator's header around a value of a few
// words, and every walk over the partitions would chase them across the
// heap. Here the partitions of a topic lie side by side, so a walk reads
// them in the order they are stored.
//
// It offers the part of std::map's interface the polls use. Unlike a
// std::map, adding an ID moves the entries after it, and so invalidates
// references and iterators to them; adding IDs in ascending order, as the
// reading does, only ever appends. The entries' IDs must not be changed
// through an iterator.
//
//   idMap<int64_t> offsets{{0, 12}, {2, 40}};
//   offsets[1] = 30;                      // kept in order: 0, 1, 2
//   for (const auto& [id, offset] : offsets) ...
#ifndef TELDRIX_KAFKA_ID_MAP_H_
#define TELDRIX_KAFKA_ID_MAP_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace kafka {

template <typename V>
class idMap {
 public:
  using key_type = int32_t;
  using mapped_type = V;
  using value_type = std::pair<int32_t, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  idMap() = default;
  // As a std::map built from the same list: of entries with the same ID,
  // the first counts.
  idMap(std::initializer_list<value_type> entries) {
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

  // The first entry whose ID is not below `id`.
  iterator lower_bound(int32_t id) { return std::lower_bound(items_.begin(), items_.end(), id, before); }
  const_iterator lower_bound(int32_t id) const { return std::lower_bound(items_.begin(), items_.end(), id, before); }

  iterator find(int32_t id) {
    auto it = lower_bound(id);
    return it != items_.end() && it->first == id ? it : items_.end();
  }
  const_iterator find(int32_t id) const {
    auto it = lower_bound(id);
    return it != items_.end() && it->first == id ? it : items_.end();
  }
  size_t count(int32_t id) const { return find(id) == end() ? 0 : 1; }

  // The value of `id`, which must be there.
  const V& at(int32_t id) const {
    auto it = find(id);
    if (it == items_.end()) throw std::out_of_range("no entry of this ID");
    return it->second;
  }

  // The entry of `id`, made from `args` when there is none; true when made.
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(int32_t id, Args&&... args) {
    // The reading gives IDs in ascending order: then each one is appended.
    if (items_.empty() || items_.back().first < id) {
      items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(id),
                          std::forward_as_tuple(std::forward<Args>(args)...));
      return {std::prev(items_.end()), true};
    }
    auto it = lower_bound(id);
    if (it != items_.end() && it->first == id) return {it, false};
    // Made at the end and rotated into place.
    const ptrdiff_t at = it - items_.begin();
    items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(id),
                        std::forward_as_tuple(std::forward<Args>(args)...));
    it = items_.begin() + at;
    std::rotate(it, std::prev(items_.end()), items_.end());
    return {it, true};
  }
  std::pair<iterator, bool> emplace(int32_t id, V value) { return try_emplace(id, std::move(value)); }

  V& operator[](int32_t id) { return try_emplace(id).first->second; }

  iterator erase(const_iterator at) { return items_.erase(at); }
  size_t erase(int32_t id) {
    auto it = find(id);
    if (it == items_.end()) return 0;
    items_.erase(it);
    return 1;
  }

  friend bool operator==(const idMap&, const idMap&) = default;

 private:
  static bool before(const value_type& e, int32_t id) { return e.first < id; }

  std::vector<value_type> items_;
};

}  // namespace kafka

#endif  // TELDRIX_KAFKA_ID_MAP_H_

// AttrMap: the attributes of an entity or edge, or the fields of an event,
// by name.
//
// It reads and writes like a std::map<std::string, Value> (find, count, at,
// operator[], emplace, insert_or_assign, erase, iteration in ascending name
// order), but keeps its pairs in one sorted array. A topology of thousands
// of entities with a dozen attributes each is built, compared, encoded and
// freed every cycle; as map nodes that is one allocation per attribute,
// scattered over the heap, and as an array it is one per entity.
//
//   model::AttrMap attrs{{"partitions", model::Number(12)}};
//   attrs.emplace("leader", model::Number(3));
//   if (auto it = attrs.find("leader"); it != attrs.end()) use(it->second);
//
// Unlike a map's, its iterators and references are invalidated by every
// insertion and erasure.
#ifndef TELDRIX_SDK_MODEL_ATTR_MAP_H_
#define TELDRIX_SDK_MODEL_ATTR_MAP_H_

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <tuple>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/model/value.h"

namespace model {

class AttrMap {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using value_type = std::pair<std::string, Value>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;
  using const_reverse_iterator = std::vector<value_type>::const_reverse_iterator;
  using size_type = size_t;

  AttrMap() = default;
  // A later pair with the name of an earlier one is ignored, as by a map.
  AttrMap(std::initializer_list<value_type> pairs) {
    items_.reserve(pairs.size());
    for (const value_type& p : pairs) emplace(p.first, p.second);
  }

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  const_reverse_iterator rbegin() const { return items_.rbegin(); }
  const_reverse_iterator rend() const { return items_.rend(); }

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  void reserve(size_t n) { items_.reserve(n); }

  iterator find(std::string_view name) {
    auto it = lowerBound(name);
    return it != items_.end() && it->first == name ? it : items_.end();
  }
  const_iterator find(std::string_view name) const {
    auto it = lowerBound(name);
    return it != items_.end() && it->first == name ? it : items_.end();
  }
  size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }
  bool contains(std::string_view name) const { return find(name) != end(); }

  // Throws std::out_of_range for a missing name, as a map's at does.
  const Value& at(std::string_view name) const {
    auto it = find(name);
    if (it == end()) throw std::out_of_range("model::AttrMap::at: no attribute " + std::string(name));
    return it->second;
  }
  Value& at(std::string_view name) {
    auto it = find(name);
    if (it == end()) throw std::out_of_range("model::AttrMap::at: no attribute " + std::string(name));
    return it->second;
  }

  // The value of `name`, inserted as the zero Value when missing.
  Value& operator[](std::string_view name) { return try_emplace(name).first->second; }

  // Inserts the pair unless the name is there; returns where the name is and
  // whether it was inserted.
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(std::string_view name, Args&&... args) {
    // Names often come in ascending order: then they go at the end.
    auto it = items_.empty() || items_.back().first < name ? items_.end() : lowerBound(name);
    if (it != items_.end() && it->first == name) return {it, false};
    return {items_.emplace(it, std::piecewise_construct, std::forward_as_tuple(name),
                           std::forward_as_tuple(std::forward<Args>(args)...)),
            true};
  }
  template <typename V>
  std::pair<iterator, bool> emplace(std::string_view name, V&& value) {
    return try_emplace(name, std::forward<V>(value));
  }
  std::pair<iterator, bool> insert(const value_type& p) { return try_emplace(p.first, p.second); }

  template <typename V>
  std::pair<iterator, bool> insert_or_assign(std::string_view name, V&& value) {
    auto [it, inserted] = try_emplace(name);
    it->second = std::forward<V>(value);
    return {it, inserted};
  }

  // Removes `name`; returns how many pairs went (0 or 1).
  size_t erase(std::string_view name) {
    auto it = find(name);
    if (it == items_.end()) return 0;
    items_.erase(it);
    return 1;
  }
  iterator erase(const_iterator it) { return items_.erase(it); }

  // The same names with equal values, as maps compare.
  friend bool operator==(const AttrMap& a, const AttrMap& b) { return a.items_ == b.items_; }

 private:
  const_iterator lowerBound(std::string_view name) const {
    return std::lower_bound(items_.begin(), items_.end(), name,
                            [](const value_type& p, std::string_view n) { return p.first < n; });
  }
  iterator lowerBound(std::string_view name) {
    return std::lower_bound(items_.begin(), items_.end(), name,
                            [](const value_type& p, std::string_view n) { return p.first < n; });
  }

  std::vector<value_type> items_;  // ascending by name, names unique
};

}  // namespace model

#endif  // TELDRIX_SDK_MODEL_ATTR_MAP_H_

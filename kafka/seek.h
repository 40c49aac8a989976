// Looks keys up in an ordered map by walking it from the previous hit, for
// callers whose keys mostly come in ascending order: the topics of one poll
// looked up in the previous poll, say. Each lookup then costs a step or two
// along the map instead of a descent from the root, every level of which is
// a likely cache miss once the map is large. Keys out of order, or far
// ahead, fall back to a descent, so any order gives the right answer.
//
//   seeker was(last.topics);
//   for (const auto& [name, topic] : next.topics) {
//     if (auto it = was.find(name); it != last.topics.end()) ...
//   }
//
// A seeker of a map that is not const hands out iterators that change its
// entries. Inserting between lookups is fine, and so is erasing any entry
// but the one last found: a lookup never trusts the walk for its answer.
#ifndef TELDRIX_KAFKA_SEEK_H_
#define TELDRIX_KAFKA_SEEK_H_

#include <compare>
#include <iterator>
#include <type_traits>

namespace kafka {

template <typename Map>
class seeker {
 public:
  using iterator = decltype(std::declval<Map&>().begin());
  using key_type = typename std::remove_const_t<Map>::key_type;

  explicit seeker(Map& m) : m_(&m), at_(m.begin()) {}

  // The entry of `key`, or the map's end().
  iterator find(const key_type& key) {
    const iterator end = m_->end();
    bool behind = at_ != m_->begin() && !(std::prev(at_)->first < key);
    if (!behind) {
      // A few steps cover keys that the caller's walk skipped.
      for (int steps = 0; at_ != end; ++at_, ++steps) {
        std::weak_ordering c = at_->first <=> key;
        if (c == 0) return at_;
        if (c > 0) return end;
        if (steps == kSteps) break;
      }
      if (at_ == end) return end;
    }
    at_ = m_->lower_bound(key);
    return at_ != end && !(key < at_->first) ? at_ : end;
  }

 private:
  static constexpr int kSteps = 8;
  Map* m_;
  iterator at_;  // every entry before it is less than the last key asked for
};

}  // namespace kafka

#endif  // TELDRIX_KAFKA_SEEK_H_

// The end offsets of a poll's partitions on their own, in the order of the
// poll's topics and of each topic's partition IDs:
//
//   endColumn c;
//   fillEnds(c, p.topics);                 // once per poll
//   endColumn::span s = c.of(place);        // the topic at `place` of p.topics
//   for (size_t i = 0; i < s.size; ++i) use(s.ids[i], s.ends[i]);
//
// Several walks of a fold need a poll's end offsets and nothing else of its
// partitions: the rates, the end-offset tables, the progress and the
// groups' lags. A partition
// takes 80 bytes and its end offset 8, so on a large cluster they would
// read most of what the poll holds from memory, each in turn, for a tenth
// of it. They read these instead, 12 bytes a partition in two blocks.
#ifndef TELDRIX_KAFKA_END_COLUMN_H_
#define TELDRIX_KAFKA_END_COLUMN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kafka/poll.h"

namespace kafka {

struct endColumn {
  // The partitions of one topic: their IDs, ascending, and end offsets (-1
  // when unknown).
  struct span {
    const int32_t* ids = nullptr;
    const int64_t* ends = nullptr;
    size_t size = 0;
  };

  // Where each topic's partitions start in ids and ends, by the topic's
  // place among the poll's topics, and where the last one's end: one entry
  // more than the topics.
  std::vector<uint32_t> from;
  std::vector<int32_t> ids;
  std::vector<int64_t> ends;

  // The partitions of the topic at `place`, which must be one of the poll's.
  span of(size_t place) const {
    const size_t at = from[place];
    return {ids.data() + at, ends.data() + at, from[place + 1] - at};
  }
};

// For walks that visit partition IDs in ascending order alongside `parts`:
// moves `i` past the partitions before `id`, and tells whether the one it
// stops at is `id`.
inline bool stepTo(const endColumn::span& parts, size_t& i, int32_t id) {
  while (i < parts.size && parts.ids[i] < id) ++i;
  return i < parts.size && parts.ids[i] == id;
}

// Makes `c` the column of `topics`, reusing its blocks.
void fillEnds(endColumn& c, const topicMap& topics);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_END_COLUMN_H_

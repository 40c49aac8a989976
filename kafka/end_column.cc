/*
 * Flattens the nested topic map in one walk, pushing IDs and ends in step so one index serves
 * both.
 */
#include "kafka/end_column.h"

namespace kafka {

void fillEnds(endColumn& c, const topicMap& topics) {
  c.from.clear();
  c.ids.clear();
  c.ends.clear();
  c.from.reserve(topics.size() + 1);
  for (const auto& [name, topic] : topics) {
    c.from.push_back(static_cast<uint32_t>(c.ids.size()));
    for (const auto& [id, part] : topic.parts) {
      c.ids.push_back(id);
      c.ends.push_back(part.end);
    }
  }
  // Topics of 2, 0 and 3 partitions give 0, 2, 2, 5.
  c.from.push_back(static_cast<uint32_t>(c.ids.size()));
}

}  // namespace kafka

// The rule of max_topics and max_groups: of the wanted names, in ascending
// byte-wise order, the first `limit` are kept; every further wanted name is
// skipped and counted. Unwanted names are neither kept nor counted.
//
//   int skipped = keep(topics, topicLimit(opts));  // cuts a map in place
//
//   nameLimit limit = groupLimit(opts);             // or name by name
//   for (const auto& [id, g] : groups) if (limit.keeps(id)) ...;
//   limit.skipped();
#ifndef TELDRIX_KAFKA_LIMITS_H_
#define TELDRIX_KAFKA_LIMITS_H_

#include <string>
#include <string_view>

#include "kafka/flat_map.h"
#include "kafka/options.h"

namespace kafka {

class nameLimit {
 public:
  using wantedFunc = bool (options::*)(std::string_view) const;
  // The limit `limit` over the names that `(opts.*wanted)(name)` admits;
  // `opts` must outlive it.
  nameLimit(const options& opts, wantedFunc wanted, int limit) : opts_(opts), wanted_(wanted), limit_(limit) {}

  // Whether `name`, the next in ascending order, is kept.
  bool keeps(std::string_view name) {
    if (!(opts_.*wanted_)(name)) return false;
    if (kept_ < limit_) {
      ++kept_;
      return true;
    }
    ++skipped_;
    return false;
  }

  // The wanted names seen so far that the limit left out.
  int skipped() const { return skipped_; }

 private:
  const options& opts_;
  wantedFunc wanted_;
  int limit_;
  int kept_ = 0;
  int skipped_ = 0;
};

// The limits of the options; `opts` must outlive them.
inline nameLimit topicLimit(const options& opts) { return {opts, &options::topicWanted, opts.MaxTopics}; }
inline nameLimit groupLimit(const options& opts) { return {opts, &options::groupWanted, opts.MaxGroups}; }

// Cuts `items` down to the names `limit` keeps and returns how many wanted
// names it left out. The kept items keep their order, and move up at most
// once, in one pass: usually all of them are kept, and the map is only
// walked.
template <typename T>
int keep(flatMap<std::string, T>& items, nameLimit limit) {
  auto& entries = items.entries();
  auto kept = entries.begin();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (!limit.keeps(it->first)) continue;
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  entries.erase(kept, entries.end());
  return limit.skipped();
}

}  // namespace kafka

#endif  // TELDRIX_KAFKA_LIMITS_H_

// The rule of max_topics and max_groups: of the wanted names, in ascending
// byte-wise order, the first `limit` are kept; every further wanted name is
// skipped and counted. Unwanted names are neither kept nor counted.
//
//   nameLimit limit = groupLimit(opts);
//   for (const auto& [id, g] : groups) if (limit.keeps(id)) ...;
//   limit.skipped();
#ifndef TELDRIX_KAFKA_LIMITS_H_
#define TELDRIX_KAFKA_LIMITS_H_

#include <string_view>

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

}  // namespace kafka

#endif  // TELDRIX_KAFKA_LIMITS_H_

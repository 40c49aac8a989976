// The end offsets that the latest polls saw, for the partitions that kept
// consumer groups read: the table that turns a committed offset into the
// time at which it was the end, and so a lag in messages into a lag in
// seconds, without asking the brokers anything more.
//
//   sampleEnds(s.ends, s.last, at);  // once per successful poll
//   timeLag l = partitionLag(s.ends, "orders", 3, committed, at);
//
// Every poll writes one slot shared by all partitions, so a partition holds
// only its end offsets; the times are held once. Memory is
// kEndSamples × 8 bytes per partition read, and tables of partitions that
// no kept group reads any longer are dropped.
#ifndef TELDRIX_KAFKA_END_TABLE_H_
#define TELDRIX_KAFKA_END_TABLE_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/time.h"
#include "kafka/end_column.h"
#include "kafka/flat_map.h"

namespace kafka {

// Polls remembered per partition: at the default interval of 10 s, the
// offsets of the last 160 s are placed by interpolation, older ones by
// extrapolation.
inline constexpr int kEndSamples = 16;

// The end offsets of one topic's partitions, one row per partition.
struct endTable {
  std::vector<int32_t> ids;   // partition IDs, ascending
  std::vector<int64_t> ends;  // ids.size() rows of kEndSamples slots; -1 when not seen
};

struct endHistory {
  // Unix nanoseconds of the poll written into each slot; 0 when empty.
  std::array<int64_t, kEndSamples> times{};
  // Slot of the latest poll; -1 before the first.
  int newest = -1;
  // In name order, in one block (kafka/flat_map.h), so that callers who ask
  // for topics in ascending order walk it (kafka/seek.h) rather than hash
  // every name.
  flatMap<std::string, endTable> topics;
  // Which topics of the poll being sampled some group reads; kept for its
  // capacity.
  std::vector<bool> read;
};

// How long ago a committed offset was a partition's end offset.
struct timeLag {
  double seconds = 0;
  // False when no sample allows an honest figure.
  bool known = false;
  // The offset is older than every sample: the time comes from the rate the
  // samples show, not from a sample on either side.
  bool estimated = false;

  friend bool operator==(const timeLag&, const timeLag&) = default;
};

// The larger of two lags; a known one wins over an unknown one, and of equal
// lags the estimated one, since its figure is the less certain.
timeLag later(const timeLag& a, const timeLag& b);

// Writes the end offsets of `last`, seen at `at`, into a new slot for the
// partitions of every topic that a group of `last` committed on and `last`
// holds; drops the tables of all other topics. A partition whose end went
// backwards (a recreated or truncated topic) forgets its earlier samples.
void sampleEnds(endHistory& h, const poll& last, base::Time at);
// The same with the end offsets of `last` as `lastEnds` holds them
// (kafka/end_column.h), as a fold has them at hand.
void sampleEnds(endHistory& h, const poll& last, const endColumn& lastEnds, base::Time at);

// The time lag at `now` of a group that committed `committed` on a
// partition: 0 when the offset is at or past the latest end; else now minus
// the time, interpolated between the samples around it, at which it was the
// end; extrapolated, and marked so, when it is older than every sample.
// Unknown without a sample, or when extrapolation would need a rate the
// samples do not show (one sample, or no growth).
timeLag partitionLag(const endHistory& h, const std::string& topic, int32_t part, int64_t committed, base::Time now);

// The same for a partition of the table `t` of `h`, found once for all the
// partitions of a topic; unknown for a null table.
timeLag partitionLag(const endHistory& h, const endTable* t, int32_t part, int64_t committed, base::Time now);

// The same for the partition in row `row` of `t`, whose ID the caller has
// matched already.
timeLag rowLag(const endHistory& h, const endTable& t, size_t row, int64_t committed, base::Time now);

// The table of `topic`; null when there is none.
const endTable* tableOf(const endHistory& h, const std::string& topic);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_END_TABLE_H_

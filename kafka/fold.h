// Folding a successful poll, as the cycle's plan left it (kafka/plan.h), into
// the state: what is kept of groups that could not be read, the message and
// consumption rates, the change events, the remembered brokers and one
// series point per entity and metric.
//
//   s.connected = true;
//   fold(s, std::move(p), now);
#ifndef TELDRIX_KAFKA_FOLD_H_
#define TELDRIX_KAFKA_FOLD_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "kafka/poll.h"
#include "kafka/state.h"

namespace kafka {

// Room of every series ring: an hour of points at the default interval.
inline constexpr int kSeriesPoints = 360;

// Folds the successful poll `p`, taken at `at` and planned against `s`, into
// the state: it keeps the topics and groups `p` holds and takes its count of
// those the limits left out. The first poll of a state only sets the
// picture: rates and events need a previous one.
void fold(state& s, poll p, base::Time at);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_FOLD_H_

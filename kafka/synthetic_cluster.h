// A large synthetic cluster for the benchmarks of the poll cycle: 20,000
// topics of 10 partitions on 30 brokers and 5,000 consumer groups reading 4
// topics each, as one poll reads it.
#ifndef TELDRIX_KAFKA_SYNTHETIC_CLUSTER_H_
#define TELDRIX_KAFKA_SYNTHETIC_CLUSTER_H_

#include <memory>

#include "base/error.h"
#include "base/time.h"
#include "kafka/poll.h"
#include "kafka/state.h"

namespace kafka::synthetic {

inline constexpr int kTopics = 20000;
inline constexpr int kPartitions = 10;
inline constexpr int kGroups = 5000;
inline constexpr int kBrokers = 30;
inline constexpr int kTopicsPerGroup = 4;
inline constexpr base::Duration kInterval = 10 * base::kSecond;

// The cluster with every offset `cycle` steps further than at cycle 0.
poll Cluster(int cycle);

// A connected state whose limits admit the whole cluster and that has folded
// Cluster(0) at `now`, so that every series ring is allocated.
base::Error WarmState(base::Time now, std::unique_ptr<state>* out);

// Peak resident set size of this process in kibibytes, or -1 when the system
// does not tell.
double PeakKiB();

}  // namespace kafka::synthetic

#endif  // TELDRIX_KAFKA_SYNTHETIC_CLUSTER_H_

// Synthetic polls and a fresh state for the tests of the fold, the events and
// the world, so that no test needs a broker.
//
//   poll p = polls().cluster("c1", 1).broker(1, "k1").topic("orders", {{0, led(1, {1, 2})}});
#ifndef TELDRIX_KAFKA_POLL_FIXTURE_H_
#define TELDRIX_KAFKA_POLL_FIXTURE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/time.h"
#include "kafka/fold.h"
#include "kafka/options.h"
#include "kafka/plan.h"
#include "kafka/poll.h"
#include "kafka/state.h"
#include "sdk/model/vocab.h"

namespace kafka {

// A partition led by `leader` with all `replicas` in sync.
inline partInfo led(int32_t leader, const nodeList& replicas, int64_t start = -1, int64_t end = -1) {
  return partInfo{leader, replicas, replicas, start, end};
}

// A partition with the end offset `end` (start 0), led by broker 1.
inline partInfo ending(int64_t end) { return partInfo{1, {1}, {1}, 0, end}; }

using partitions = partitionMap;
using commits = commitMap;

class polls {
 public:
  polls& cluster(std::string id, int32_t controller) {
    p_.cluster = std::move(id);
    p_.controller = controller;
    return *this;
  }
  polls& broker(int32_t id, std::string host = "", int32_t port = 9092, std::string rack = "") {
    p_.brokers[id] = brokerInfo{std::move(host), port, std::move(rack)};
    return *this;
  }
  polls& topic(std::string name, partitions parts = {}) {
    p_.topics[std::move(name)].parts = std::move(parts);
    return *this;
  }
  polls& group(std::string id, std::string state, commits committed = {}, int members = 0) {
    groupInfo& g = p_.groups[std::move(id)];
    g.state = std::move(state);
    g.protocol = "consumer";
    g.members = members;
    g.coordinator = 1;
    g.committed = std::move(committed);
    return *this;
  }
  // The group listing failed for some brokers.
  polls& listingFailed() {
    p_.groupListingFailed = true;
    return *this;
  }
  // The group's description, or the fetch of its offsets, failed.
  polls& undescribed(const std::string& id) {
    groupInfo& g = p_.groups.at(id);
    g.describeFailed = true;
    g.members = 0;
    g.coordinator = -1;
    return *this;
  }
  polls& unfetched(const std::string& id) {
    groupInfo& g = p_.groups.at(id);
    g.fetchFailed = true;
    g.committed.clear();
    return *this;
  }
  operator poll() const { return p_; }

 private:
  poll p_;
};

// A test with a fresh state of the instance "prod" watching the seed broker
// "k1:9092", and instants counted in seconds from a fixed start.
class stateTest : public ::testing::Test {
 protected:
  stateTest() { configure(options{}); }

  // A fresh state with `o` as its options; the seed broker is filled in.
  void configure(options o) {
    if (o.Brokers.empty()) o.Brokers = {"k1:9092"};
    base::Error err = o.validate();
    ASSERT_TRUE(err.ok()) << err.Text();
    s = newState(model::ModuleID("prod"), std::make_shared<const options>(std::move(o)));
  }

  // Folds `p` in at `t` as a cycle applies a reading: planned against the
  // state first, as the reading plans it (kafka/plan.h).
  void apply(poll p, base::Time t) {
    plan(*s, p, t);
    fold(*s, std::move(p), t);
  }

  static base::Time at(double seconds) {
    return base::Time::FromUnixNanos(kStart + static_cast<int64_t>(seconds * 1e9));
  }

  static constexpr int64_t kStart = 1'700'000'000'000'000'000;
  std::unique_ptr<state> s;
};

}  // namespace kafka

#endif  // TELDRIX_KAFKA_POLL_FIXTURE_H_

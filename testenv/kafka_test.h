// What GoogleTest suites on the test Kafka cluster share: the guard that
// takes the cluster or gives up on the test, cluster.sh commands as
// assertions, and cluster.sh commands in the background (producers,
// consumers).
//
//   void SetUp() override { TELDRIX_NEED_KAFKA_CLUSTER(); }
//   ASSERT_TRUE(testenv::cluster("topic-create t 3 3"));
//   testenv::background consumer("consume-forever t g");
#ifndef TELDRIX_TESTENV_KAFKA_TEST_H_
#define TELDRIX_TESTENV_KAFKA_TEST_H_

#include <sys/types.h>

#include <string>

#include <gtest/gtest.h>

#include "testenv/cluster_env.h"

// Ends the test unless the cluster can be used: a skip when it is missing,
// a failure when the test command requires it (clusterRequired()). In a
// test body or SetUp().
#define TELDRIX_NEED_KAFKA_CLUSTER()                                                     \
  do {                                                                                   \
    if (std::string teldrix_why_ = ::testenv::clusterMissing(); !teldrix_why_.empty()) { \
      if (::testenv::clusterRequired()) GTEST_FAIL() << teldrix_why_;                    \
      GTEST_SKIP() << teldrix_why_;                                                      \
    }                                                                                    \
  } while (false)

namespace testenv {

// Runs cluster.sh with `args` to its end; its output when it fails.
testing::AssertionResult cluster(const std::string& args);

// A cluster.sh command running in the background (producer, consumer),
// stopped with SIGTERM so that a consumer leaves its group at once; killed
// when it does not end within 30 seconds.
class background {
 public:
  explicit background(const std::string& args);
  ~background() { stop(); }
  background(const background&) = delete;
  background& operator=(const background&) = delete;

  void stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace testenv

#endif  // TELDRIX_TESTENV_KAFKA_TEST_H_

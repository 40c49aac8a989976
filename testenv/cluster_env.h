// The Kafka cluster the tests and benchmarks run against: the one that
// scripts/kafka/cluster.sh starts, found through TELDRIX_KAFKA_ENV, which
// names the env.sh the script writes into its state folder.
//
//   if (std::string why = testenv::clusterMissing(); !why.empty()) ...;
//   std::string bootstrap = testenv::env()["KAFKA_BOOTSTRAP"];
//   std::string out;
//   testenv::clusterOutput("group-describe g", &out);   // runs cluster.sh
//
// Tests take the cluster through TELDRIX_NEED_KAFKA_CLUSTER() in
// testenv/kafka_test.h, which skips without one unless the test command
// requires it. POSIX only: the tests that drive the Windows program run on
// Linux too.
#ifndef TELDRIX_TESTENV_CLUSTER_ENV_H_
#define TELDRIX_TESTENV_CLUSTER_ENV_H_

#include <map>
#include <string>

namespace testenv {

// The path in TELDRIX_KAFKA_ENV; empty when it is not set.
std::string envFile();

// The exported variables of an env.sh (lines `export NAME='value'`); empty
// when the file cannot be read.
std::map<std::string, std::string> readEnvFile(const std::string& path);

// The variables of envFile(), read once.
std::map<std::string, std::string>& env();

// Why the cluster cannot be used (no TELDRIX_KAFKA_ENV, an env.sh that
// cannot be read or names no brokers); empty when it can.
std::string clusterMissing();

// Whether a missing cluster fails the tests rather than skipping them:
// TELDRIX_KAFKA_REQUIRED=1, which the test command sets.
bool clusterRequired();

// `s` quoted for bash.
std::string quoted(const std::string& s);

// A bash command line that runs cluster.sh with `args` on our cluster. The
// script is run by bash, so that it does not need its executable bit.
std::string clusterCommand(const std::string& args);

// Runs `cmd` with bash to its end: its standard output (standard error too
// unless `quiet`) into `out`, and whether it succeeded.
bool shell(const std::string& cmd, std::string* out, bool quiet = false);

// Runs cluster.sh with `args` to its end: its standard output into `out`,
// and whether it succeeded.
bool clusterOutput(const std::string& args, std::string* out);

}  // namespace testenv

#endif  // TELDRIX_TESTENV_CLUSTER_ENV_H_

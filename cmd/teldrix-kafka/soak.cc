// A soak of the module under broker bounces: a cluster with traffic, a
// classic consumer group and, on Kafka 4, one on the consumer protocol; the
// brokers are stopped or killed in turn and started again, and coordinators
// moved back by leader elections. Prints, per bounce, how long each group
// showed no lag, the events the host was sent and the module's memory.
//
// Not a test of CI: scripts/soak.sh starts a cluster of its own and runs it.
// TELDRIX_SOAK_BOUNCES (20) and TELDRIX_SOAK_BOUNCE_SECONDS (30) set its
// length.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "cmd/teldrix-kafka/kafka_e2e_support.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

int setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// The resident memory of a process in MiB, from /proc.
double residentMiB(int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
  }
  return NAN;
}

TEST(Soak, BrokerBouncesUnderTraffic) {
  TELDRIX_NEED_KAFKA_CLUSTER();
  const int bounces = setting("TELDRIX_SOAK_BOUNCES", 20);
  const int seconds = setting("TELDRIX_SOAK_BOUNCE_SECONDS", 30);
  const bool kip848 = env()["KAFKA_VERSION"].rfind("3.", 0) != 0;

  std::string topic = unique("soak");
  ASSERT_TRUE(cluster("topic-create " + topic + " 6 3"));
  std::vector<std::string> groups = {unique("soak-classic")};
  if (kip848) groups.push_back(unique("soak-consumer"));
  background producer("produce " + topic + " 50");
  background classic("consume " + topic + " " + groups[0]);
  std::unique_ptr<background> modern;
  if (kip848) modern = std::make_unique<background>("consume-new " + topic + " " + groups[1]);

  session s;
  ASSERT_TRUE(s.start("      brokers: " + plaintextBrokers() + "\n      interval: 2s\n      topics: [\"" +
                      unique("soak") + "\"]\n      groups: [\"" + unique("soak.*") + "\"]\n"));
  ASSERT_TRUE(s.until(
      [&] {
        for (const std::string& g : groups) {
          if (std::isnan(attr(s.named("kafka/group", g), "lag"))) return false;
        }
        return true;
      },
      kSlow, "every group with its lag"));

  std::printf("\n| bounce | broker | how | cycles | %s | events | module RSS (MiB) |\n",
              [&] {
                std::string cols;
                for (size_t i = 0; i < groups.size(); ++i)
                  cols += (i ? " | " : "") + std::string(i ? "consumer-protocol group" : "classic group") +
                          " without lag (s)";
                return cols;
              }()
                  .c_str());
  std::printf("|---|---|---|---|%s---|---|\n", groups.size() == 2 ? "---|---|" : "---|");

  double worstRSS = 0;
  for (int b = 0; b < bounces; ++b) {
    int node = b % 3 + 1;
    bool kill = b % 2 == 1;
    ASSERT_TRUE(cluster(std::string(kill ? "kill-broker " : "stop-broker ") + std::to_string(node)));
    size_t eventsBefore = s.events.size();
    std::map<std::string, double> noLag;
    int cycles = 0;
    bool started = false;
    auto begin = Clock::now(), last = begin;
    while (Clock::now() - begin < std::chrono::seconds(seconds)) {
      if (!started && Clock::now() - begin > std::chrono::seconds(seconds / 3)) {
        ASSERT_TRUE(cluster("start-broker " + std::to_string(node)));
        if (b % 4 == 3) {
          ASSERT_TRUE(cluster("elect-leaders __consumer_offsets"));
        }
        started = true;
      }
      ASSERT_TRUE(s.next());
      ++cycles;
      auto now = Clock::now();
      double step = std::chrono::duration<double>(now - last).count();
      last = now;
      for (const std::string& g : groups) {
        if (std::isnan(attr(s.named("kafka/group", g), "lag"))) noLag[g] += step;
      }
    }
    if (!started) {
      ASSERT_TRUE(cluster("start-broker " + std::to_string(node)));
    }
    std::map<std::string, int> kinds;
    for (size_t i = eventsBefore; i < s.events.size(); ++i) ++kinds[s.events[i].Kind];
    std::string events;
    for (const auto& [kind, n] : kinds) events += (events.empty() ? "" : ", ") + kind + " " + std::to_string(n);
    double rss = residentMiB(s.pid());
    worstRSS = std::max(worstRSS, rss);
    std::string lags;
    for (const std::string& g : groups) lags += " " + std::to_string(static_cast<int>(noLag[g] + 0.5)) + " |";
    std::printf("| %d | %d | %s | %d |%s %s | %.1f |\n", b + 1, node, kill ? "killed" : "stopped", cycles, lags.c_str(),
                events.c_str(), rss);
    std::fflush(stdout);
  }
  std::printf("\nhighest module RSS: %.1f MiB\n", worstRSS);
  cluster("topic-delete " + quoted(unique("soak.*")));
}

}  // namespace

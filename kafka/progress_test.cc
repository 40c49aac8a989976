#include "kafka/progress.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kafka {
namespace {

struct seen {
  int second;
  int64_t committed, end;
};

// Ten polls 10 s apart, the committed offsets and end offsets given.
std::vector<seen> polls(std::vector<int64_t> committed, std::vector<int64_t> end) {
  std::vector<seen> out;
  for (size_t i = 0; i < committed.size(); ++i) out.push_back({int(10 * i), committed[i], end[i]});
  return out;
}

progress evaluated(const std::vector<seen>& history, bool members) {
  partitionProgress p;
  for (const seen& s : history) p.observe(base::Time::FromUnixNanos(int64_t(s.second) * 1'000'000'000), s.committed, s.end);
  return p.evaluate(members);
}

TEST(ProgressTest, Rules) {
  struct {
    std::string name;
    std::vector<seen> history;
    bool members;
    progress want;
  } cases[] = {
      {"keeps up at the end offset", polls({10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
                                           {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}), true, progress::ok},
      {"behind but catching up", polls({10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
                                       {90, 95, 100, 105, 110, 115, 120, 125, 130, 135}), true, progress::ok},
      {"behind by a steady amount", polls({10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
                                          {20, 30, 40, 50, 60, 70, 80, 90, 100, 110}), true, progress::ok},
      {"commits advance, lag grows", polls({10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
                                           {20, 40, 60, 80, 100, 120, 140, 160, 180, 200}), true, progress::lagging},
      {"lag grows overall but shrank once", polls({10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
                                                  {20, 40, 35, 80, 100, 120, 140, 160, 180, 200}), true, progress::ok},
      {"lag grows but was zero in the window", polls({10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
                                                     {10, 40, 60, 80, 100, 120, 140, 160, 180, 200}), true, progress::ok},
      {"members, no commit, lag stays", polls({10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
                                              {50, 50, 50, 50, 50, 50, 50, 50, 50, 50}), true, progress::stalled},
      {"members, no commit, lag grows", polls({10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
                                              {50, 60, 70, 80, 90, 100, 110, 120, 130, 140}), true, progress::stalled},
      {"members, no commit, nothing to read", polls({10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
                                                    {10, 10, 10, 10, 10, 10, 10, 10, 10, 10}), true, progress::ok},
      {"no members, lag remains", polls({10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
                                        {50, 50, 50, 50, 50, 50, 50, 50, 50, 50}), false, progress::stopped},
      {"no members, nothing left", polls({50, 50, 50, 50, 50, 50, 50, 50, 50, 50},
                                         {50, 50, 50, 50, 50, 50, 50, 50, 50, 50}), false, progress::ok},
      {"a commit went backwards", polls({100, 100, 100, 100, 20, 30, 40, 50, 60, 70},
                                        {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}), true, progress::rewound},
      {"rewound beats at the end offset", polls({100, 100, 100, 100, 100, 100, 100, 100, 100, 0},
                                                {100, 100, 100, 100, 100, 100, 100, 100, 100, 0}), true, progress::rewound},
      {"nine polls are not enough", polls({10, 10, 10, 10, 10, 10, 10, 10, 10}, {50, 50, 50, 50, 50, 50, 50, 50, 50}),
       true, progress::unknown},
      {"unknown offsets are not observed", polls({10, 10, 10, 10, 10, 10, 10, 10, 10, -1},
                                                 {50, 50, 50, 50, 50, 50, 50, 50, 50, 50}), true, progress::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(evaluated(c.history, c.members), c.want) << c.name;
}

// A rewind is shown while it is in the window, and forgotten once the
// window has moved past it.
TEST(ProgressTest, ARewindLeavesTheWindow) {
  partitionProgress p;
  int64_t committed = 100;
  auto at = [](int i) { return base::Time::FromUnixNanos(int64_t(i) * 10'000'000'000); };
  for (int i = 0; i < 10; ++i) p.observe(at(i), committed, 100);
  p.observe(at(10), 0, 100);  // reset to the beginning
  EXPECT_EQ(p.evaluate(true), progress::rewound);
  for (int i = 11; i < 20; ++i) p.observe(at(i), committed = (i - 10) * 10, 100);
  EXPECT_EQ(p.evaluate(true), progress::rewound);
  p.observe(at(20), 100, 100);
  EXPECT_EQ(p.evaluate(true), progress::ok);
}

// Polls closer than the spacing replace the newest observation: two-second
// polls of a consumer that commits every 5 s still see its commits move,
// and the window spans about a minute rather than 20 s.
TEST(ProgressTest, FastPollsKeepTheWindowLong) {
  partitionProgress p;
  const int64_t second = 1'000'000'000;
  for (int t = 0; t <= 40; t += 2) p.observe(base::Time::FromUnixNanos(t * second), (t / 5) * 5, 1000);
  EXPECT_EQ(p.evaluate(true), progress::unknown) << "40 s of polls do not fill the window";
  for (int t = 42; t <= 70; t += 2) p.observe(base::Time::FromUnixNanos(t * second), (t / 5) * 5, 1000);
  EXPECT_NE(p.evaluate(true), progress::unknown);
  EXPECT_NE(p.evaluate(true), progress::stalled) << "commits every 5 s are movement";
  // The same fast polls with no commit at all: stalled.
  partitionProgress stuck;
  for (int t = 0; t <= 70; t += 2) stuck.observe(base::Time::FromUnixNanos(t * second), 5, 1000);
  EXPECT_EQ(stuck.evaluate(true), progress::stalled);
  EXPECT_EQ(stuck.committedSince(), base::Time::FromUnixNanos(0));
}

TEST(ProgressTest, GroupIsItsWorstPartition) {
  EXPECT_EQ(worse(progress::unknown, progress::ok), progress::ok);
  EXPECT_EQ(worse(progress::stalled, progress::lagging), progress::stalled);
  EXPECT_EQ(worse(progress::stopped, progress::rewound), progress::rewound);
  EXPECT_EQ(progressText(progress::unknown), "");
  EXPECT_EQ(progressText(progress::stalled), "stalled");
}

}  // namespace
}  // namespace kafka

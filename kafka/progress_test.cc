#include "kafka/progress.h"

#include "kafka/poll.h"

#include <algorithm>
#include <map>
#include <random>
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

progress evaluated(const std::vector<seen>& history, int members) {
  partitionProgress p;
  for (const seen& s : history)
    p.observe(base::Time::FromUnixNanos(int64_t(s.second) * 1'000'000'000), s.committed, s.end);
  return p.evaluate(members);
}

TEST(ProgressTest, Rules) {
  struct {
    std::string name;
    std::vector<seen> history;
    int members;
    progress want;
  } cases[] = {
      {"keeps up at the end offset",
       polls({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}), 1, progress::ok},
      {"behind but catching up",
       polls({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {90, 95, 100, 105, 110, 115, 120, 125, 130, 135}), 1,
       progress::ok},
      {"behind by a steady amount",
       polls({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {20, 30, 40, 50, 60, 70, 80, 90, 100, 110}), 1, progress::ok},
      {"commits advance, lag grows",
       polls({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {20, 40, 60, 80, 100, 120, 140, 160, 180, 200}), 1,
       progress::lagging},
      {"lag grows overall but shrank once",
       polls({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {20, 40, 35, 80, 100, 120, 140, 160, 180, 200}), 1,
       progress::ok},
      {"lag grows but was zero in the window",
       polls({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {10, 40, 60, 80, 100, 120, 140, 160, 180, 200}), 1,
       progress::ok},
      {"members, no commit, lag stays",
       polls({10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, {50, 50, 50, 50, 50, 50, 50, 50, 50, 50}), 1, progress::stalled},
      {"members, no commit, lag grows",
       polls({10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, {50, 60, 70, 80, 90, 100, 110, 120, 130, 140}), 1,
       progress::stalled},
      {"members, no commit, nothing to read",
       polls({10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10}), 1, progress::ok},
      {"members, no commit, records only at the newest poll",
       polls({10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, {10, 10, 10, 10, 10, 10, 10, 10, 10, 18}), 1, progress::ok},
      {"members, no commit, records since the second poll",
       polls({10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}), 1, progress::ok},
      {"no members, records only at the newest poll",
       polls({10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, {10, 10, 10, 10, 10, 10, 10, 10, 10, 18}), 0, progress::ok},
      {"no members, lag remains",
       polls({10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, {50, 50, 50, 50, 50, 50, 50, 50, 50, 50}), 0, progress::stopped},
      {"no members since a commit in the window",
       polls({10, 10, 10, 10, 10, 10, 10, 10, 10, 20}, {50, 50, 50, 50, 50, 50, 50, 50, 50, 50}), 0, progress::ok},
      {"no members, nothing left",
       polls({50, 50, 50, 50, 50, 50, 50, 50, 50, 50}, {50, 50, 50, 50, 50, 50, 50, 50, 50, 50}), 0, progress::ok},
      {"a commit went backwards",
       polls({100, 100, 100, 100, 20, 30, 40, 50, 60, 70}, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}), 1,
       progress::rewound},
      {"rewound beats at the end offset",
       polls({100, 100, 100, 100, 100, 100, 100, 100, 100, 0}, {100, 100, 100, 100, 100, 100, 100, 100, 100, 0}), 1,
       progress::rewound},
      {"members unknown, no commit",
       polls({10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, {50, 50, 50, 50, 50, 50, 50, 50, 50, 50}), -1,
       progress::unknown},
      {"members unknown, at the end offset",
       polls({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}), -1, progress::ok},
      {"nine polls are not enough", polls({10, 10, 10, 10, 10, 10, 10, 10, 10}, {50, 50, 50, 50, 50, 50, 50, 50, 50}),
       1, progress::unknown},
      {"unknown offsets are not observed",
       polls({10, 10, 10, 10, 10, 10, 10, 10, 10, -1}, {50, 50, 50, 50, 50, 50, 50, 50, 50, 50}), 1, progress::unknown},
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
  EXPECT_EQ(p.evaluate(1), progress::rewound);
  for (int i = 11; i < 20; ++i) p.observe(at(i), committed = (i - 10) * 10, 100);
  EXPECT_EQ(p.evaluate(1), progress::rewound);
  p.observe(at(20), 100, 100);
  EXPECT_EQ(p.evaluate(1), progress::ok);
}

// Polls closer than the spacing replace the newest observation: two-second
// polls of a consumer that commits every 5 s still see its commits move,
// and the window spans about a minute rather than 20 s.
TEST(ProgressTest, FastPollsKeepTheWindowLong) {
  partitionProgress p;
  const int64_t second = 1'000'000'000;
  for (int t = 0; t <= 40; t += 2) p.observe(base::Time::FromUnixNanos(t * second), (t / 5) * 5, 1000);
  EXPECT_EQ(p.evaluate(1), progress::unknown) << "40 s of polls do not fill the window";
  for (int t = 42; t <= 70; t += 2) p.observe(base::Time::FromUnixNanos(t * second), (t / 5) * 5, 1000);
  EXPECT_NE(p.evaluate(1), progress::unknown);
  EXPECT_NE(p.evaluate(1), progress::stalled) << "commits every 5 s are movement";
  // The same fast polls with no commit at all: stalled.
  partitionProgress stuck;
  for (int t = 0; t <= 70; t += 2) stuck.observe(base::Time::FromUnixNanos(t * second), 5, 1000);
  EXPECT_EQ(stuck.evaluate(1), progress::stalled);
  EXPECT_EQ(stuck.committedSince(), base::Time::FromUnixNanos(0));
}

// The window's rules on full-width observations, kept plainly: what a
// window must decide whatever the size of its offsets.
class plainWindow {
 public:
  void observe(int64_t at, int64_t committed, int64_t end) {
    if (committed < 0 || end < 0) return;
    if (obs_.empty() || committed != obs_.back().committed) committedAt_ = at;
    if (!obs_.empty()) {
      if (committed < obs_.back().committed) rewoundAt_ = at;
      const int64_t spacing = partitionProgress::kSpacing.count();
      if (obs_.back().at / spacing == at / spacing) {
        obs_.back() = {at, committed, end};
        return;
      }
    }
    if (static_cast<int>(obs_.size()) == partitionProgress::kWindow) obs_.erase(obs_.begin());
    obs_.push_back({at, committed, end});
  }
  progress evaluate(int members) const {
    if (static_cast<int>(obs_.size()) < partitionProgress::kWindow) return progress::unknown;
    const auto &oldest = obs_.front(), &newest = obs_.back();
    if (rewoundAt_ != 0 && rewoundAt_ >= oldest.at) return progress::rewound;
    auto lag = [](const auto& o) { return o.end > o.committed ? o.end - o.committed : 0; };
    if (lag(newest) == 0) return progress::ok;
    if (newest.committed == oldest.committed && lag(oldest) > 0) {
      if (members < 0) return progress::unknown;
      return members == 0 ? progress::stopped : progress::stalled;
    }
    bool growing = lag(newest) > lag(oldest);
    for (size_t i = 0; growing && i < obs_.size(); ++i) {
      if (lag(obs_[i]) == 0 || (i > 0 && lag(obs_[i]) < lag(obs_[i - 1]))) growing = false;
    }
    return growing ? progress::lagging : progress::ok;
  }
  base::Time committedSince() const { return obs_.empty() ? base::Time() : base::Time::FromUnixNanos(committedAt_); }

 private:
  struct observation {
    int64_t at, committed, end;
  };
  std::vector<observation> obs_;
  int64_t rewoundAt_ = 0, committedAt_ = 0;
};

// Windows whose offsets lie beyond 32 bits, jump by billions, or lag by
// billions decide as windows of small offsets do: random histories, each
// fed to a window and to the plain rules, compared after every poll, and
// so are copies taken along the way.
TEST(ProgressTest, LargeOffsetsDecideAsSmallOnes) {
  std::mt19937_64 random(7);
  const int64_t second = 1'000'000'000;
  struct shape {
    const char* name;
    int64_t start;    // first committed offset
    int64_t step;     // largest commit between polls
    int64_t lag;      // first lag
    int64_t lagStep;  // largest growth of the lag between polls
    int jumpEvery;    // polls between jumps of several billion (0: none)
  };
  const shape shapes[] = {
      {"small", 0, 50, 10, 20, 0},
      {"commits of billions over the polls", 0, 200'000'000, 0, 100, 0},
      {"beyond 2^40", int64_t(1) << 40, 1000, 100, 500, 0},
      {"lags of billions", 1000, 10, 3'000'000'000, 100'000'000, 0},
      {"jumps of billions", 10, 100, 10, 100, 7},
      {"near the top", int64_t(1) << 62, 1'000'000, 2'000'000'000, 300'000'000, 5},
  };
  auto below = [&](int64_t n) { return static_cast<int64_t>(random() % static_cast<uint64_t>(n + 1)); };
  for (const shape& sh : shapes) {
    for (int history = 0; history < 20; ++history) {
      partitionProgress w;
      plainWindow plain;
      std::vector<partitionProgress> copies;
      int64_t at = 0, committed = sh.start, lag = sh.lag;
      for (int poll = 0; poll < 60; ++poll) {
        at += second * (1 + below(11));
        uint64_t r = random();
        if (r % 9 == 0) {
          // stands still
        } else if (r % 13 == 0) {
          committed -= std::min<int64_t>(committed, below(100));  // a rewind
        } else {
          committed += below(sh.step);
        }
        if (sh.jumpEvery != 0 && poll % sh.jumpEvery == sh.jumpEvery - 1) {
          int64_t jump = 3'000'000'000 + below(1000);
          committed = (random() % 2 == 0 || committed < jump) ? committed + jump : committed - jump;
        }
        // The lag mostly grows, so that some windows lag and some catch up.
        lag = std::max<int64_t>(0, lag + below(sh.lagStep) - (random() % 4 == 0 ? below(sh.lagStep) * 2 : 0));
        int64_t end = committed + lag;
        if (random() % 11 == 0) end = -1;                    // not read
        if (random() % 17 == 0) end = committed - below(5);  // read before the commit
        w.observe(base::Time::FromUnixNanos(at), committed, end);
        plain.observe(at, committed, end);
        if (poll % 15 == 14) copies.push_back(w);
        for (int members : {-1, 0, 2}) {
          ASSERT_EQ(w.evaluate(members), plain.evaluate(members))
              << sh.name << ", history " << history << ", poll " << poll;
        }
        ASSERT_EQ(w.committedSince(), plain.committedSince()) << sh.name << ", poll " << poll;
      }
      // A copy is a window of its own: it decides as the original did when
      // it was taken, and the original's later polls do not reach it.
      partitionProgress again;
      again = copies.front();
      EXPECT_EQ(again.evaluate(2), copies.front().evaluate(2));
    }
  }
}

// A window that must move its offsets' base while its commits stand still:
// they climb to two billion, stop, and only the end offset keeps growing
// past the reach of the first base. The stall spans the move.
TEST(ProgressTest, AStallSpansAMoveOfTheBase) {
  partitionProgress w;
  plainWindow plain;
  const int64_t tenSeconds = 10'000'000'000;
  int64_t committed = 0, end = 0;
  for (int poll = 0; poll < 30; ++poll) {
    if (poll <= 10) committed = 200'000'000LL * poll;
    end = committed + 100'000'000LL * (poll + 1);
    w.observe(base::Time::FromUnixNanos(poll * tenSeconds), committed, end);
    plain.observe(poll * tenSeconds, committed, end);
    ASSERT_EQ(w.evaluate(1), plain.evaluate(1)) << "poll " << poll;
    ASSERT_EQ(w.committedSince(), plain.committedSince()) << "poll " << poll;
  }
  EXPECT_EQ(w.evaluate(1), progress::stalled);
  EXPECT_EQ(w.committedSince(), base::Time::FromUnixNanos(10 * tenSeconds));
}

// The windows of a group's partitions on one topic share their times while
// the polls see all of them. Random troubles part them: a partition whose
// end offset cannot be read or that the poll lacks, the whole topic
// missing, a partition the group stops and starts committing on, a failed
// fetch, polls closer than the spacing and offsets that jump by billions.
// After every poll each window decides as the plain rules fed the same
// observations do, and the group's and the topic's ratings agree with them;
// once the trouble is over, every window goes by the shared times again.
TEST(ProgressTest, WindowsOfATopicDecideAsTheirOwnWouldThroughTrouble) {
  std::mt19937_64 random(11);
  auto below = [&](int64_t n) { return static_cast<int64_t>(random() % static_cast<uint64_t>(n + 1)); };
  const int64_t second = 1'000'000'000;
  const int32_t kParts = 6;
  for (int history = 0; history < 40; ++history) {
    // How often each trouble strikes, in polls; histories differ in it.
    const int64_t troubleEvery = 2 + history % 7;
    progressMap all;
    std::map<int32_t, plainWindow> plain;
    std::map<int32_t, int64_t> committed, lag;
    int64_t at = 0;
    for (int poll = 0; poll < 80; ++poll) {
      at += second * (history % 3 == 0 ? 1 + below(3) : 4 + below(8));
      auto trouble = [&] { return below(troubleEvery * 3) == 0; };
      kafka::poll p;
      groupInfo& g = p.groups["g"];
      g.members = static_cast<int>(below(2));
      g.fetchFailed = trouble();
      const bool topicMissing = trouble();
      std::map<int32_t, int64_t> ends;
      for (int32_t id = 0; id < kParts; ++id) {
        int64_t& c = committed[id];
        if (random() % 5 != 0) c += below(40);
        if (trouble() && random() % 4 == 0) c -= std::min<int64_t>(c, below(30));  // a rewind
        if (trouble() && random() % 6 == 0) c += 3'000'000'000 + below(1000);      // a jump
        lag[id] = std::max<int64_t>(0, lag[id] + below(20) - (random() % 3 == 0 ? below(40) : 0));
        const bool committing = !trouble() || random() % 3 != 0;
        const bool partMissing = trouble() && random() % 2 == 0;
        int64_t end = trouble() ? -1 : c + lag[id];
        if (committing) g.committed["orders"][id] = c;
        if (!topicMissing && !partMissing) p.topics["orders"].parts[id].end = end;
        if (g.fetchFailed) continue;
        // What the window of a partition must have seen: nothing, from
        // scratch, after a poll in which the group did not commit on it.
        if (!committing) {
          plain.erase(id);
          continue;
        }
        ends[id] = (topicMissing || partMissing) ? -1 : end;
      }
      for (const auto& [id, end] : ends) plain[id].observe(at, committed[id], end);
      observeProgress(all, p, base::Time::FromUnixNanos(at));

      const groupProgress* kept = all.find("g") == all.end() ? nullptr : &all.find("g")->second;
      const topicProgress* onTopic = nullptr;
      if (kept != nullptr && kept->partitions.find("orders") != kept->partitions.end()) {
        onTopic = &kept->partitions.find("orders")->second;
      }
      progress worst = progress::unknown;
      for (int32_t id = 0; id < kParts; ++id) {
        const windowOffsets* w = nullptr;
        if (onTopic != nullptr) {
          auto it =
              std::find_if(onTopic->parts.begin(), onTopic->parts.end(), [&](const auto& e) { return e.first == id; });
          if (it != onTopic->parts.end()) w = &it->second;
        }
        auto ref = plain.find(id);
        for (int members : {-1, 0, 2}) {
          progress want = ref == plain.end() ? progress::unknown : ref->second.evaluate(members);
          progress got = w == nullptr ? progress::unknown : onTopic->evaluate(*w, members);
          ASSERT_EQ(got, want) << "history " << history << ", poll " << poll << ", partition " << id << ", members "
                               << members;
        }
        base::Time want = ref == plain.end() ? base::Time() : ref->second.committedSince();
        base::Time got = w == nullptr ? base::Time() : onTopic->committedSince(*w);
        ASSERT_EQ(got, want) << "history " << history << ", poll " << poll << ", partition " << id;
        if (ref != plain.end()) worst = worse(worst, ref->second.evaluate(g.members));
      }
      if (kept != nullptr) {
        ASSERT_EQ(kept->latest, worst) << "history " << history << ", poll " << poll;
        if (onTopic != nullptr) {
          ASSERT_EQ(onTopic->latest.value, worst) << "history " << history << ", poll " << poll;
        }
      }
    }
    // Once the trouble is over, a window's worth of polls that see every
    // partition brings all the windows back to the times they share.
    kafka::poll calm;
    calm.groups["g"].members = 1;
    for (int32_t id = 0; id < kParts; ++id) {
      calm.groups["g"].committed["orders"][id] = committed[id];
      calm.topics["orders"].parts[id].end = committed[id] + 5;
    }
    for (int poll = 0; poll <= partitionProgress::kWindow; ++poll) {
      observeProgress(all, calm, base::Time::FromUnixNanos(at += 10 * second));
    }
    for (const auto& [id, w] : all["g"].partitions["orders"].parts) {
      EXPECT_FALSE(w.hasOwnTimes()) << "history " << history << ", partition " << id;
    }
  }
}

// A partition whose end offset one poll could not read (its leader moving,
// say) takes times of its own for the window that lacks that poll. At
// polls faster than the spacing too, it goes back to the times of the
// others about a window later, whichever poll it missed, rather than keep
// a copy of its own for as long as the group reads it.
TEST(ProgressTest, AWindowThatMissedAFastPollRejoinsTheOthers) {
  const int64_t second = 1'000'000'000;
  for (int64_t interval : {1, 2, 3, 4, 5, 7}) {
    // Every poll of one period of the spacing, and the next one.
    for (int64_t missed = 30; missed <= 30 + 6 / interval + 1; ++missed) {
      progressMap all;
      const int64_t polls = missed + 2 * 60 / interval;
      for (int64_t n = 0; n < polls; ++n) {
        kafka::poll p;
        p.groups["g"].members = 1;
        for (int32_t id = 0; id < 3; ++id) {
          p.groups["g"].committed["orders"][id] = 100 + n;
          if (id != 1 || n != missed) p.topics["orders"].parts[id].end = 105 + n;
        }
        observeProgress(all, p, base::Time::FromUnixNanos(n * interval * second));
        if (n == missed) {
          const auto& parts = all["g"].partitions["orders"].parts;
          EXPECT_TRUE(std::any_of(parts.begin(), parts.end(), [](const auto& w) { return w.second.hasOwnTimes(); }))
              << "interval " << interval << " s, missed poll " << missed;
        }
      }
      for (const auto& [id, w] : all["g"].partitions["orders"].parts) {
        EXPECT_FALSE(w.hasOwnTimes()) << "interval " << interval << " s, missed poll " << missed << ", partition "
                                      << id;
      }
    }
  }
}

TEST(ProgressTest, GroupIsItsWorstPartition) {
  EXPECT_EQ(worse(progress::unknown, progress::ok), progress::ok);
  EXPECT_EQ(worse(progress::stalled, progress::lagging), progress::stalled);
  EXPECT_EQ(worse(progress::stopped, progress::rewound), progress::rewound);
  EXPECT_EQ(progressText(progress::unknown), "");
  EXPECT_EQ(progressText(progress::stalled), "stalled");
}

// A poll in which group g committed `committed` on partitions 0 and 1 of
// orders, whose end offsets are `end`.
poll pollOf(int64_t committed0, int64_t committed1, int64_t end, int members = 1) {
  poll p;
  for (int32_t id : {0, 1}) p.topics["orders"].parts[id].end = end;
  groupInfo& g = p.groups["g"];
  g.members = members;
  g.committed["orders"] = {{0, committed0}, {1, committed1}};
  return p;
}

TEST(ProgressTest, GroupsAcrossPolls) {
  progressMap all;
  auto at = [](int i) { return base::Time::FromUnixNanos(int64_t(i) * 10'000'000'000); };
  // Partition 0 keeps up, partition 1 stands still at 5.
  for (int i = 0; i < 10; ++i) observeProgress(all, pollOf(100 + 10 * i, 5, 100 + 10 * i), at(i));
  progressVerdict v = evaluateGroup(all["g"], 1);
  EXPECT_EQ(v.value, progress::stalled);
  EXPECT_EQ(v.notOk, 1);
  ASSERT_EQ(v.worst.size(), 1u);
  EXPECT_EQ(v.worst[0], std::make_pair(std::string("orders"), 1));
  EXPECT_EQ(v.worstSince, at(0));
  EXPECT_EQ(evaluateGroup(all["g"], 1, "orders").value, progress::stalled);
  EXPECT_EQ(evaluateGroup(all["g"], 1, "payments").value, progress::unknown);
  // The ratings the observation left on the group and on its topic agree.
  EXPECT_EQ(all["g"].latest, progress::stalled);
  EXPECT_EQ(all["g"].latestNotOk, 1);
  EXPECT_EQ(all["g"].partitions["orders"].latest.value, progress::stalled);
  EXPECT_EQ(all["g"].partitions["orders"].latest.notOk, 1);

  // A failed fetch carries the old offsets: not an observation, so it cannot
  // make a stall of its own, and what was observed stays.
  poll failed = pollOf(100, 5, 300);
  failed.groups["g"].fetchFailed = true;
  observeProgress(all, failed, at(10));
  EXPECT_EQ(evaluateGroup(all["g"], 1).value, progress::stalled);
  EXPECT_EQ(all["g"].latest, progress::stalled);
  // Rated still, with the members the poll tells: unknown, so the stall has
  // no verdict, and the partition that keeps up decides.
  failed.groups["g"].members = -1;
  observeProgress(all, failed, at(10));
  EXPECT_EQ(all["g"].latest, progress::ok);
  EXPECT_EQ(all["g"].latestNotOk, 0);
  EXPECT_EQ(all["g"].partitions["orders"].latest.value, progress::ok);

  // Partition 1 is no longer committed on: forgotten, and the group is ok.
  poll fewer = pollOf(200, 5, 200);
  fewer.groups["g"].committed["orders"].erase(1);
  observeProgress(all, fewer, at(11));
  EXPECT_EQ(evaluateGroup(all["g"], 1).value, progress::ok);
  ASSERT_EQ(all["g"].partitions["orders"].parts.size(), 1u);
  EXPECT_EQ(all["g"].partitions["orders"].parts[0].first, 0);

  // A group the poll no longer holds is forgotten.
  observeProgress(all, poll{}, at(12));
  EXPECT_TRUE(all.empty());
}

// What observeProgress keeps of each group: its topics and their partitions.
std::map<std::string, std::map<std::string, std::vector<int32_t>>> keptOf(const progressMap& all) {
  std::map<std::string, std::map<std::string, std::vector<int32_t>>> out;
  for (const auto& [id, g] : all) {
    auto& topics = out[id];
    for (const auto& [topic, kept] : g.partitions) {
      for (const auto& [part, p] : kept.parts) topics[topic].push_back(part);
    }
  }
  return out;
}

TEST(ProgressTest, KeepsWhatGroupsCommitOnAndThePollReads) {
  using kept = std::map<std::string, std::map<std::string, std::vector<int32_t>>>;
  progressMap all;
  auto at = [](int i) { return base::Time::FromUnixNanos(int64_t(i) * 10'000'000'000); };
  poll p;
  for (int32_t id : {0, 1, 3}) p.topics["orders"].parts[id].end = 50;
  p.topics["payments"].parts[0].end = -1;
  p.groups["a"].committed = {{"gone", {{0, 1}}}, {"orders", {{0, 1}, {1, 1}, {2, 1}}}};
  p.groups["b"].committed = {{"orders", {{3, 1}}}};
  p.groups["b"].fetchFailed = true;
  p.groups["c"].committed = {{"payments", {{0, 1}}}};
  p.groups["d"].committed = {{"orders", {{3, 1}}}};
  observeProgress(all, p, at(0));
  // Not the topic the poll lacks, nor the partition it lacks or cannot
  // place; a group whose fetch failed is not observed.
  EXPECT_EQ(keptOf(all), (kept{{"a", {{"orders", {0, 1}}}}, {"c", {}}, {"d", {{"orders", {3}}}}}));

  // a is gone; b is fetched now; c's fetch fails, so it keeps what it had;
  // d moves to partition 1 and adds payments, whose end is now known.
  p.groups.erase("a");
  p.groups["b"].fetchFailed = false;
  p.groups["c"].fetchFailed = true;
  p.topics["payments"].parts[0].end = 10;
  p.groups["d"].committed = {{"orders", {{1, 1}}}, {"payments", {{0, 1}}}};
  observeProgress(all, p, at(1));
  EXPECT_EQ(keptOf(all), (kept{{"b", {{"orders", {3}}}}, {"c", {}}, {"d", {{"orders", {1}}, {"payments", {0}}}}}));

  // A topic the poll no longer holds keeps the partitions still committed on.
  p.topics.erase("orders");
  observeProgress(all, p, at(2));
  EXPECT_EQ(keptOf(all), (kept{{"b", {{"orders", {3}}}}, {"c", {}}, {"d", {{"orders", {1}}, {"payments", {0}}}}}));
}

// Partitions that come and go in one poll, before, between and after those
// kept: each kept window stays with its partition.
TEST(ProgressTest, WindowsStayWithTheirPartitions) {
  progressMap all;
  auto at = [](int i) { return base::Time::FromUnixNanos(int64_t(i) * 10'000'000'000); };
  poll p;
  for (int32_t id = 0; id < 8; ++id) p.topics["orders"].parts[id].end = 100;
  // Partitions 2, 4 and 6 stand still at their own offsets for a full
  // window: 2 with members gone, 4 and 6 behind.
  auto commitOn = [&](std::vector<int32_t> ids) {
    offsetMap offsets;
    for (int32_t id : ids) offsets[id] = 10 * id;
    p.groups["g"].committed = {{"orders", offsets}};
  };
  commitOn({2, 4, 6});
  p.groups["g"].members = 1;
  for (int i = 0; i < partitionProgress::kWindow; ++i) observeProgress(all, p, at(i));
  auto windows = [&] {
    std::vector<std::pair<int32_t, base::Time>> out;
    const topicProgress& kept = all["g"].partitions["orders"];
    for (const auto& [id, w] : kept.parts) out.emplace_back(id, kept.committedSince(w));
    return out;
  };
  using list = std::vector<std::pair<int32_t, base::Time>>;
  ASSERT_EQ(windows(), (list{{2, at(0)}, {4, at(0)}, {6, at(0)}}));

  // 4 goes while 0, 3, 5 and 7 come: the new ones start empty, and 2 and 6
  // keep their windows (still stalled, since their first observation).
  int i = partitionProgress::kWindow;
  commitOn({0, 2, 3, 5, 6, 7});
  observeProgress(all, p, at(i));
  EXPECT_EQ(windows(), (list{{0, at(i)}, {2, at(0)}, {3, at(i)}, {5, at(i)}, {6, at(0)}, {7, at(i)}}));
  progressVerdict v = evaluateGroup(all["g"], 1);
  EXPECT_EQ(v.value, progress::stalled);
  EXPECT_EQ(v.worst, (std::vector<std::pair<std::string, int32_t>>{{"orders", 2}, {"orders", 6}}));

  // All but 5 go, and so does the room their windows took; then 1 comes
  // before it.
  commitOn({5});
  observeProgress(all, p, at(++i));
  EXPECT_EQ(windows(), (list{{5, at(i - 1)}}));
  EXPECT_LE(all["g"].partitions["orders"].parts.capacity(), 2u);
  commitOn({1, 5});
  observeProgress(all, p, at(++i));
  EXPECT_EQ(windows(), (list{{1, at(i)}, {5, at(i - 2)}}));
}

}  // namespace
}  // namespace kafka

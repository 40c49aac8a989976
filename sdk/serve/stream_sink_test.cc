/*
 * Drives the sink with change sets big enough to split and records each part it sends, in place of
 * a real stream. The recorder can refuse a send, cancel a context in the middle of a set or slow
 * the sends down, and the tests then compare the recorded flags and references with the expected
 * split. Entities are large only to force the splitting; their references carry the identity that
 * is checked.
 */
#include "sdk/serve/stream_sink.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/context.h"

namespace serve {
namespace {

using ::testing::ElementsAre;

// `n` upserts of 400 KiB each: two fit in a part, so five make three parts.
model::ChangeSet bulky(const std::string& prefix, int n) {
  model::ChangeSet cs;
  for (int i = 0; i < n; ++i) {
    model::Entity e;
    // The prefix names the change set and the number the position in it, so a recorded part shows
    // where it came from: "s/t/4" is the last of five.
    e.Ref = model::EntityRef(prefix + "/t/" + std::to_string(i));
    e.Name = std::string(400 << 10, 'x');
    cs.Upserts.push_back(std::move(e));
  }
  return cs;
}

// Records what the sink sends, keeping only the references of the upserts.
struct recorder {
  struct sent {
    bool snapshot;
    bool continued;
    std::vector<std::string> refs;
  };
  std::mutex mu;
  std::vector<sent> parts;
  // The number counts the parts recorded so far, 0 for the first send. A refused send is not
  // recorded, so it does not advance the number.
  std::function<base::Error(int)> fail;  // given the number of the send
  bool slow = false;                     // each send takes a moment, as on a real connection

  streamSink::SendFunc func() {
    return [this](const modulev1::RunResponse& r) -> base::Error {
      // Sleeps before taking the recorder's lock, so that sends from other threads could slip in
      // between if the sink did not hold its own lock over a whole change set.
      if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::lock_guard<std::mutex> lock(mu);
      if (fail) {
        if (base::Error err = fail(static_cast<int>(parts.size()))) return err;
      }
      sent s{r.snapshot(), r.continued(), {}};
      for (const modulev1::Entity& e : r.change_set().upserts()) s.refs.push_back(e.ref());
      parts.push_back(std::move(s));
      return base::Error();
    };
  }
};

TEST(StreamSinkTest, SnapshotsAndDeltasGoOutInFlaggedParts) {
  recorder rec;
  streamSink sink(rec.func());
  ASSERT_TRUE(sink.Snapshot(base::Background(), bulky("s", 5)).ok());
  ASSERT_TRUE(sink.Delta(base::Background(), model::ChangeSet()).ok());
  ASSERT_TRUE(sink.Delta(base::Background(), bulky("d", 3)).ok());

  // Five upserts make three parts, the empty delta one and three upserts two.
  ASSERT_EQ(rec.parts.size(), 6u);
  std::vector<std::tuple<bool, bool, size_t>> flags;
  for (const auto& p : rec.parts) flags.emplace_back(p.snapshot, p.continued, p.refs.size());
  EXPECT_THAT(flags, ElementsAre(std::tuple(true, true, 2u), std::tuple(true, true, 2u), std::tuple(true, false, 1u),
                                 std::tuple(false, false, 0u),  // an empty delta is one empty part
                                 std::tuple(false, true, 2u), std::tuple(false, false, 1u)));
  EXPECT_THAT(rec.parts[2].refs, ElementsAre("s/t/4"));
}

TEST(StreamSinkTest, AnEndedContextSendsNothing) {
  recorder rec;
  streamSink sink(rec.func());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  base::Error err = sink.Delta(ctx, bulky("d", 1));
  EXPECT_TRUE(base::Is(err, base::kCanceled)) << err.Text();
  // An empty change set would otherwise still go out as one part, so this too shows that the
  // context is checked first.
  EXPECT_TRUE(base::Is(sink.Snapshot(ctx, model::ChangeSet()), base::kCanceled));
  EXPECT_TRUE(rec.parts.empty());
}

TEST(StreamSinkTest, AContextEndingMidWayLeavesTheRestUnsent) {
  recorder rec;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // The init capture is needed because C++17 does not let a lambda capture a structured binding by
  // name.
  rec.fail = [cancel = cancel](int sent) {
    if (sent == 1) cancel();  // the host goes away after the first part
    return base::Error();
  };
  streamSink sink(rec.func());
  base::Error err = sink.Snapshot(ctx, bulky("s", 5));
  EXPECT_TRUE(base::Is(err, base::kCanceled)) << err.Text();
  // The cancel comes during the second send, which still succeeds and is recorded; the check
  // before the third part then stops the set.
  EXPECT_EQ(rec.parts.size(), 2u);
}

TEST(StreamSinkTest, AFailedSendEndsTheChangeSetWithItsError) {
  recorder rec;
  const base::Error broken = base::Error::New("broken pipe");
  rec.fail = [&](int sent) { return sent == 1 ? broken : base::Error(); };
  streamSink sink(rec.func());
  EXPECT_EQ(sink.Snapshot(base::Background(), bulky("s", 5)), broken);
  // The second send is refused and not recorded, and the third is never tried, which leaves the
  // first part alone.
  EXPECT_EQ(rec.parts.size(), 1u);
}

TEST(StreamSinkTest, ChangeSetsFromSeveralThreadsNeverInterleave) {
  recorder rec;
  rec.slow = true;
  streamSink sink(rec.func());
  const int kRounds = 6;
  std::vector<std::thread> threads;
  for (const char* who : {"a", "b", "c"}) {
    // `who` is captured by value because the loop variable is gone once the loop moves on, while
    // the thread still runs.
    threads.emplace_back([&sink, who] {
      for (int i = 0; i < kRounds; ++i) {
        std::string prefix = std::string(who) + std::to_string(i);
        // Even rounds are snapshots and odd ones deltas, so the round's digit in the prefix tells
        // later which flag to expect.
        base::Error err = (i % 2 == 0) ? sink.Snapshot(base::Background(), bulky(prefix, 5))
                                       : sink.Delta(base::Background(), bulky(prefix, 5));
        EXPECT_TRUE(err.ok()) << err.Text();
      }
    });
  }
  for (std::thread& t : threads) t.join();

  // Cut the stream where continued is false: each piece must be one whole
  // change set, its parts in order and with one snapshot flag.
  ASSERT_EQ(rec.parts.size(), 3u * kRounds * 3);
  // These gather the parts of one change set and are emptied at its last part; 3 threads with 6
  // rounds of 3 parts give 54 parts in all.
  std::vector<std::string> refs;
  std::vector<bool> snapshots;
  int sets = 0;
  for (const auto& p : rec.parts) {
    refs.insert(refs.end(), p.refs.begin(), p.refs.end());
    snapshots.push_back(p.snapshot);
    if (p.continued) continue;
    ++sets;
    ASSERT_EQ(refs.size(), 5u);
    // "b3/t/0" gives the prefix "b3", whose digit 3 is odd and so means a delta. Reading a single
    // digit works only while kRounds is at most 10.
    std::string prefix = refs[0].substr(0, refs[0].find('/'));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(refs[i], prefix + "/t/" + std::to_string(i));
    bool want_snapshot = (prefix[1] - '0') % 2 == 0;
    EXPECT_THAT(snapshots, ElementsAre(want_snapshot, want_snapshot, want_snapshot)) << prefix;
    refs.clear();
    snapshots.clear();
  }
  // 18 sets were closed by a part not marked continued, so none was left open or merged with the
  // next.
  EXPECT_EQ(sets, 3 * kRounds);
}

}  // namespace
}  // namespace serve

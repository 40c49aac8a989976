#include "kafka/reader.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kafka/limits.h"
#include "kafka/reading_fixture.h"
#include "kafka/watcher.h"

namespace kafka {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Key;
using ::testing::Pair;

// An administration client that answers from tables and records what it was
// asked.
class fakeAdmin : public admin {
 public:
  clusterMeta meta;
  base::Error metaErr;
  offsetListing starts, ends;
  base::Error startErr, endErr;
  std::map<std::string, groupListing> listed;
  base::Error listErr;
  // Descriptions by ID, answered for the IDs asked; when empty, `described`
  // is answered whatever is asked.
  std::map<std::string, groupDescription> describedByID;
  std::vector<groupDescription> described;
  base::Error describeErr;
  jointDescription joint;
  std::vector<groupOffsets> fetched;
  bool renewable = true;

  // The calls of the metadata and of the group reading, in order; the
  // offsets are listed meanwhile on another thread, and recorded apart.
  std::vector<std::string> calls;
  std::vector<std::string> describeIDs, fetchIDs;
  int offsetCalls = 0;
  std::vector<std::string> offsetTopics;

  base::Error metadata(const base::Context&, clusterMeta* out) override {
    calls.push_back("metadata");
    *out = meta;
    return metaErr;
  }
  void listOffsets(const base::Context&, const std::vector<ledTopic>& topics, offsetListings* out) override {
    ++offsetCalls;
    offsetTopics.clear();
    for (const ledTopic& t : topics) offsetTopics.push_back(t.name);
    *out = {starts, startErr, ends, endErr};
  }
  base::Error listGroups(const base::Context&, std::map<std::string, groupListing>* out) override {
    calls.push_back("groups");
    *out = listed;
    return listErr;
  }
  base::Error describeGroups(const base::Context&, const std::vector<std::string>& ids,
                             std::vector<groupDescription>* out) override {
    calls.push_back("describe");
    describeIDs = ids;
    if (describedByID.empty()) {
      *out = described;
    } else {
      out->clear();
      for (const std::string& id : ids) {
        if (auto it = describedByID.find(id); it != describedByID.end()) out->push_back(it->second);
      }
    }
    return describeErr;
  }
  void describeAllGroups(const base::Context&, jointDescription* out) override {
    calls.push_back("describe-all");
    *out = joint;
  }
  std::vector<groupOffsets> fetchOffsets(const base::Context&, const std::vector<std::string>& ids,
                                         const std::map<std::string, int32_t>&) override {
    calls.push_back("fetch");
    fetchIDs = ids;
    return fetched;
  }
  bool renew() override {
    calls.push_back("renew");
    return renewable;
  }
};

topicMeta topic(std::string name, int partitions, int32_t leader = 1) {
  topicMeta t{.name = std::move(name)};
  for (int i = 0; i < partitions; ++i) {
    t.partitions.push_back(partitionMeta{.id = i, .leader = leader, .replicas = {1, 2, 3}, .isr = {3, 1}});
  }
  return t;
}

options defaults() {
  options o;
  o.Brokers = {"localhost:9092"};
  EXPECT_FALSE(o.validate());
  return o;
}

struct readResult {
  base::Error err;
  poll p;
  std::string note;
};

// Readings over an administration client of type Admin, which they own;
// `a` is that client.
template <typename Admin = fakeAdmin>
struct readerOver {
  std::unique_ptr<Admin> owned = std::make_unique<Admin>();
  Admin& a = *owned;
  watching r{std::move(owned)};

  readResult read(const options& o) {
    readResult out;
    out.err = r.read(base::Background(), o, &out.p, &out.note);
    return out;
  }
};

TEST(NameLimitTest, KeepsTheFirstWantedNamesAndCountsTheRest) {
  const std::vector<std::string> names = {"__x", "a", "b", "c", "d"};  // ascending
  struct Case {
    int limit;
    std::vector<std::string> want;
    int skipped;
  };
  for (const Case& c : std::vector<Case>{
           {10, {"a", "b", "c", "d"}, 0},
           {4, {"a", "b", "c", "d"}, 0},
           {2, {"a", "b"}, 2},
           {1, {"a"}, 3},
           {0, {}, 4},
       }) {
    options o = defaults();
    o.MaxTopics = c.limit;
    nameLimit limit = topicLimit(o);
    std::vector<std::string> kept;
    for (const std::string& name : names) {
      if (limit.keeps(name)) kept.push_back(name);
    }
    EXPECT_EQ(kept, c.want) << "limit " << c.limit;
    EXPECT_EQ(limit.skipped(), c.skipped) << "limit " << c.limit;
  }
  // An unwanted name is neither kept nor counted, and does not use up the
  // limit.
  options o = defaults();
  o.Groups = {"[^b].*"};
  o.MaxGroups = 2;
  ASSERT_FALSE(o.validate());
  nameLimit limit = groupLimit(o);
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (limit.keeps(name)) kept.push_back(name);
  }
  EXPECT_THAT(kept, ElementsAre("__x", "a"));
  EXPECT_EQ(limit.skipped(), 2);
}

TEST(ReaderTest, MetadataFailureReturnsTheErrorAndAsksNothingElse) {
  readerOver<> t;
  fakeAdmin& a = t.a;
  a.meta.topics = {topic("orders", 1)};
  a.metaErr = base::Error::New("Local: Timed out");
  readResult r = t.read(defaults());
  EXPECT_EQ(r.err, a.metaErr);
  EXPECT_EQ(r.p, poll{});
  EXPECT_EQ(r.note, "");
  EXPECT_THAT(a.calls, ElementsAre("metadata"));
  EXPECT_EQ(a.offsetCalls, 0);
}

TEST(ReaderTest, CleanReadFillsThePollAndLeavesTheNoteEmpty) {
  readerOver<> t;
  fakeAdmin& a = t.a;
  a.meta.cluster = "c-1";
  a.meta.controller = 2;
  a.meta.brokers = {{.id = 1, .host = "k1", .port = 9092}, {.id = 2, .host = "k2", .port = 9093}};
  a.meta.racks = {{2, "r2"}};
  a.meta.topics = {topic("orders", 2), topic("__consumer_offsets", 1)};
  a.starts["orders"] = {{0, {.offset = 5}}, {1, {.offset = 0}}};
  a.ends["orders"] = {{0, {.offset = 9}}, {1, {.offset = 7}}};
  a.listed = {{"billing", {.state = "Empty", .protocol = "consumer", .coordinator = 1}}};
  a.described = {{.id = "billing", .state = "Stable", .coordinator = 2, .members = 3}};
  a.fetched = {{.id = "billing", .offsets = {{"orders", {{0, {.offset = 6}}, {1, {.offset = -1}}}}}}};

  readResult r = t.read(defaults());
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.note, "");
  EXPECT_EQ(r.p.cluster, "c-1");
  EXPECT_EQ(r.p.controller, 2);
  EXPECT_EQ(r.p.brokers, (std::map<int32_t, brokerInfo>{{1, {"k1", 9092, ""}}, {2, {"k2", 9093, "r2"}}}));
  // The internal topic is not wanted: it is left out and its offsets are
  // not read.
  ASSERT_THAT(r.p.topics, ElementsAre(Key("orders")));
  EXPECT_EQ(r.p.topics["orders"].parts[0], (partInfo{1, {1, 2, 3}, {3, 1}, 5, 9}));
  EXPECT_EQ(r.p.topics["orders"].parts[1], (partInfo{1, {1, 2, 3}, {3, 1}, 0, 7}));
  EXPECT_THAT(a.offsetTopics, ElementsAre("orders"));
  EXPECT_EQ(r.p.skipped, 0);
  // Description wins over the listing, except for the protocol; a partition
  // without a commit is left out.
  EXPECT_EQ(r.p.groups["billing"], (groupInfo{"Stable", "consumer", 3, 2, {{"orders", {{0, 6}}}}}));
  EXPECT_THAT(a.calls, ElementsAre("metadata", "groups", "describe", "fetch"));
  EXPECT_EQ(a.offsetCalls, 1);
}

TEST(ReaderTest, TopicsAndPartitionsComeInOrderWhateverOrderTheMetadataGives) {
  readerOver<> t;
  fakeAdmin& a = t.a;
  a.meta.topics = {topic("payments", 1),
                   {.name = "orders",
                    .partitions = {{.id = 2, .leader = 3, .replicas = {3}, .isr = {3}},
                                   {.id = 0, .leader = 1, .replicas = {1}, .isr = {1}},
                                   {.id = 1, .leader = 2, .replicas = {2}, .isr = {}}}},
                   topic("audit", 1)};
  a.ends["orders"] = {{0, {.offset = 10}}, {1, {.offset = 11}}, {2, {.offset = 12}}};
  a.ends["payments"] = {{0, {.offset = 7}}};
  readResult r = t.read(defaults());
  ASSERT_FALSE(r.err);
  std::vector<std::string> names;
  for (const auto& [name, topic] : r.p.topics) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("audit", "orders", "payments"));
  EXPECT_THAT(r.p.topics["orders"].parts,
              ElementsAre(Pair(0, partInfo{1, {1}, {1}, -1, 10}), Pair(1, partInfo{2, {2}, {}, -1, 11}),
                          Pair(2, partInfo{3, {3}, {3}, -1, 12})));
  ASSERT_EQ(r.p.topics.count("payments"), 1u);
  EXPECT_EQ(r.p.topics.at("payments").parts.at(0).end, 7);
}

TEST(ReaderTest, InternalTopicsAreChosenWithTheOption) {
  readerOver<> t;
  fakeAdmin& a = t.a;
  a.meta.topics = {topic("orders", 1), topic("__consumer_offsets", 1)};
  options o = defaults();
  o.Internal = true;
  ASSERT_FALSE(t.read(o).err);
  EXPECT_THAT(a.offsetTopics, ElementsAre("__consumer_offsets", "orders"));
}

TEST(ReaderTest, TopicErrorLeavesTheTopicOutAndAddsAPhrase) {
  readerOver<> t;
  fakeAdmin& a = t.a;
  topicMeta broken = topic("payments", 1);
  broken.err = base::Error::New("Broker: Leader not available");
  a.meta.topics = {topic("orders", 1), broken};
  readResult r = t.read(defaults());
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.note, "topic payments: Broker: Leader not available");
  EXPECT_EQ(r.p.topics.count("payments"), 0u);
  EXPECT_EQ(r.p.topics.count("orders"), 1u);
  EXPECT_THAT(a.offsetTopics, ElementsAre("orders"));
}

TEST(ReaderTest, OffsetsAreListedOnlyForTheFirstTopicsUpToTheLimit) {
  readerOver<> t;
  fakeAdmin& a = t.a;
  a.meta.topics = {topic("b", 1), topic("a", 1), topic("c", 1)};
  a.starts = {{"a", {{0, {.offset = 1}}}}, {"b", {{0, {.offset = 2}}}}};
  options o = defaults();
  o.MaxTopics = 1;
  readResult r = t.read(o);
  ASSERT_FALSE(r.err);
  EXPECT_THAT(a.offsetTopics, ElementsAre("a"));
  // The poll keeps what the limit keeps, and counts the rest; entries for
  // topics that were not asked for are not taken.
  EXPECT_THAT(r.p.topics, ElementsAre(Key("a")));
  EXPECT_EQ(r.p.topics["a"].parts[0].start, 1);
  EXPECT_EQ(r.p.skipped, 2);
}

TEST(ReaderTest, NoChosenTopicListsNoOffsetsButStillReadsGroups) {
  readerOver<> t;
  fakeAdmin& a = t.a;
  a.meta.topics = {topic("orders", 1), topic("__consumer_offsets", 1)};
  a.listed = {{"billing", {.state = "Empty"}}};
  options o = defaults();
  o.Topics = {"nothing"};
  ASSERT_FALSE(o.validate());
  readResult r = t.read(o);
  ASSERT_FALSE(r.err);
  EXPECT_THAT(a.calls, ElementsAre("metadata", "groups", "describe", "fetch"));
  EXPECT_EQ(a.offsetCalls, 0);
  EXPECT_THAT(r.p.topics, IsEmpty());
}

TEST(ReaderTest, FailedOffsetListingsAddStartThenEndPhrases) {
  readerOver<> t;
  fakeAdmin& a = t.a;
  a.meta.topics = {topic("orders", 3)};
  a.startErr = base::Error::New("Local: Timed out");
  a.endErr = base::Error::New("Broker: Not leader for partition");
  // A failed listing may still give some entries; those without an error of
  // their own count.
  a.starts["orders"] = {{0, {.offset = 4}}, {1, {.offset = 8, .err = base::Error::New("Broker: Unknown")}}};
  a.ends["orders"] = {{2, {.offset = 10}}};
  readResult r = t.read(defaults());
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.note, "listing start offsets: Local: Timed out; listing end offsets: Broker: Not leader for partition");
  auto& parts = r.p.topics["orders"].parts;
  EXPECT_EQ(parts[0].start, 4);
  EXPECT_EQ(parts[0].end, -1);
  EXPECT_EQ(parts[1].start, -1);
  EXPECT_EQ(parts[2].start, -1);
  EXPECT_EQ(parts[2].end, 10);
}

TEST(ReaderTest, GroupListingFailureIsNotedAndKeepsTheGroupsThatCameBack) {
  readerOver<> t;
  fakeAdmin& a = t.a;
  topicMeta broken = topic("payments", 1);
  broken.err = base::Error::New("Broker: Unknown topic or partition");
  a.meta.topics = {topic("orders", 1), broken};
  a.startErr = base::Error::New("Local: Timed out");
  a.listErr = base::Error::New("Local: Broker transport failure");
  a.listed = {{"partial", {.state = "Stable"}}};
  readResult r = t.read(defaults());
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.note,
            "topic payments: Broker: Unknown topic or partition; listing start offsets: Local: Timed out; "
            "listing groups: Local: Broker transport failure");
  EXPECT_TRUE(r.p.groupListingFailed);
  EXPECT_THAT(r.p.groups, ElementsAre(Key("partial")));
  // The groups of the brokers that answered are read as usual.
  EXPECT_THAT(a.calls, ElementsAre("metadata", "groups", "describe", "fetch"));
  EXPECT_EQ(a.offsetCalls, 1);
}

TEST(ReaderTest, NoChosenGroupIsDescribedOrFetched) {
  readerOver<> t;
  fakeAdmin& a = t.a;
  a.listed = {{"billing", {.state = "Empty", .coordinator = 3}}, {"audit", {.state = "Stable"}}};
  options o = defaults();
  o.Groups = {"other"};
  ASSERT_FALSE(o.validate());
  readResult r = t.read(o);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.note, "");
  EXPECT_THAT(a.calls, ElementsAre("metadata", "groups"));
  // Unwanted groups are left out of the poll and not counted.
  EXPECT_THAT(r.p.groups, IsEmpty());
  EXPECT_EQ(r.p.skipped, 0);
}

TEST(ReaderTest, GroupsAreInspectedUpToTheLimitInNameOrder) {
  readerOver<> t;
  fakeAdmin& a = t.a;
  a.listed = {{"c", {}}, {"a", {}}, {"b", {}}, {"x-1", {}}};
  options o = defaults();
  o.Groups = {"[a-c]"};
  o.MaxGroups = 2;
  ASSERT_FALSE(o.validate());
  readResult r = t.read(o);
  ASSERT_FALSE(r.err);
  EXPECT_THAT(a.describeIDs, ElementsAre("a", "b"));
  EXPECT_THAT(a.fetchIDs, ElementsAre("a", "b"));
  EXPECT_THAT(r.p.groups, ElementsAre(Key("a"), Key("b")));
  EXPECT_EQ(r.p.skipped, 1);
}

TEST(ReaderTest, DescriptionFailureKeepsListingValues) {
  readerOver<> t;
  fakeAdmin& a = t.a;
  a.listed = {{"a", {.state = "Empty", .protocol = "consumer", .coordinator = 1}},
              {"b", {.state = "Stable", .protocol = "consumer", .coordinator = 2}},
              {"c", {.state = "Stable", .coordinator = 3}}};
  a.describeErr = base::Error::New("Local: Timed out");
  a.described = {
      {.id = "a", .state = "Stable", .coordinator = 4, .members = 2},
      {.id = "b", .err = base::Error::New("Broker: Coordinator not available"), .state = "Dead", .members = 9},
      {.id = "unknown", .state = "Stable", .members = 1},
  };
  readResult r = t.read(defaults());
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.note, "describing groups: Local: Timed out; group b: Broker: Coordinator not available");
  EXPECT_EQ(r.p.groups["a"], (groupInfo{"Stable", "consumer", 2, 4, {}}));
  // Marked, so that the fold keeps what an earlier description told.
  EXPECT_EQ(r.p.groups["b"], (groupInfo{"Stable", "consumer", 0, 2, {}, true}));
  EXPECT_EQ(r.p.groups["c"], (groupInfo{"Stable", "", 0, 3, {}, true}));
  EXPECT_EQ(r.p.groups.count("unknown"), 0u);
  // The offsets are fetched all the same.
  EXPECT_THAT(a.fetchIDs, ElementsAre("a", "b", "c"));
}

TEST(ReaderTest, PerGroupOffsetFailureLeavesThatGroupWithoutCommits) {
  readerOver<> t;
  fakeAdmin& a = t.a;
  a.listed = {{"a", {}}, {"b", {}}};
  a.fetched = {
      {.id = "b", .err = base::Error::New("Broker: Group authorization failed")},
      {.id = "a",
       .offsets = {{"t1", {{0, {.offset = 3}}, {1, {.offset = 4, .err = base::Error::New("Broker: Unknown")}}}},
                   {"t2", {{0, {.offset = -1}}}}}},
      {.id = "gone", .err = base::Error::New("Broker: Group id not found")},
  };
  readResult r = t.read(defaults());
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.note, "group b offsets: Broker: Group authorization failed");
  EXPECT_EQ(r.p.groups["a"].committed, (commitMap{{"t1", {{0, 3}}}}));
  EXPECT_THAT(r.p.groups["b"].committed, IsEmpty());
}

TEST(ReaderTest, PhrasesComeInTheirFixedOrder) {
  readerOver<> t;
  fakeAdmin& a = t.a;
  topicMeta broken = topic("payments", 1);
  broken.err = base::Error::New("E1");
  a.meta.topics = {topic("orders", 1), broken};
  a.startErr = base::Error::New("E2");
  a.endErr = base::Error::New("E3");
  a.listed = {{"g", {}}};
  a.describeErr = base::Error::New("E4");
  a.fetched = {{.id = "g", .err = base::Error::New("E5")}};
  readResult r = t.read(defaults());
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.note,
            "topic payments: E1; listing start offsets: E2; listing end offsets: E3; describing groups: E4; "
            "group g offsets: E5");
}

// The offsets are listed while the groups are read: a listing that waits for
// the group listing to begin is not left waiting, and both parts arrive.
TEST(ReaderTest, OffsetsAndGroupsAreReadAtTheSameTime) {
  struct overlapping : fakeAdmin {
    std::mutex mu;
    std::condition_variable cv;
    bool groupsBegan = false;
    bool offsetsSawGroups = false;
    void listOffsets(const base::Context& ctx, const std::vector<ledTopic>& topics, offsetListings* out) override {
      std::unique_lock<std::mutex> lock(mu);
      offsetsSawGroups = cv.wait_for(lock, std::chrono::seconds(10), [&] { return groupsBegan; });
      lock.unlock();
      fakeAdmin::listOffsets(ctx, topics, out);
    }
    base::Error listGroups(const base::Context& ctx, std::map<std::string, groupListing>* out) override {
      {
        std::lock_guard<std::mutex> lock(mu);
        groupsBegan = true;
      }
      cv.notify_all();
      return fakeAdmin::listGroups(ctx, out);
    }
  };
  readerOver<overlapping> t;
  overlapping& a = t.a;
  a.meta.topics = {topic("orders", 1)};
  a.ends = {{"orders", {{0, {.offset = 7}}}}};
  a.listed = {{"billing", {.state = "Stable"}}};
  readResult r = t.read(defaults());
  ASSERT_FALSE(r.err);
  EXPECT_TRUE(a.offsetsSawGroups);
  EXPECT_EQ(r.p.topics["orders"].parts[0].end, 7);
  EXPECT_EQ(r.p.groups["billing"].state, "Stable");
}

TEST(ReaderTest, TopicsAreChosenInByteOrder) {
  // Upper case before lower case, and bytes above 0x7f after ASCII.
  readerOver<> t;
  t.a.meta.topics = {topic("b", 1), topic("B", 1), topic("\xc3\xa9", 1), topic("a", 1)};
  options o = defaults();
  o.MaxTopics = 3;
  ASSERT_FALSE(t.read(o).err);
  EXPECT_THAT(t.a.offsetTopics, ElementsAre("B", "a", "b"));
}

// A group of the previous listing that a complete listing lacks is described
// before it is let go: its coordinator may be moving.
TEST(ReaderTest, AGroupMissingFromTheListingIsDescribedBeforeItIsLetGo) {
  struct Case {
    std::string name;
    groupDescription described;
    std::string note;
    bool listed;  // in the poll's groups
  };
  const std::vector<Case> cases = {
      {"gone", {.id = "b", .state = "Dead"}, "", false},
      {"alive", {.id = "b", .state = "Stable", .members = 2}, "", true},
      {"not told",
       {.id = "b", .err = base::Error::New("Broker: Not coordinator"), .coordinatorTrouble = true},
       "listing groups: group b missing from the listing: Broker: Not coordinator",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    readerOver<> t;
    t.a.listed = {{"a", {.state = "Stable"}}, {"b", {.state = "Stable"}}};
    ASSERT_FALSE(t.read(defaults()).err);
    t.a.listed.erase("b");
    t.a.describedByID = {{"b", c.described}, {"a", {.id = "a", .state = "Stable"}}};
    t.a.calls.clear();
    readResult r = t.read(defaults());
    ASSERT_FALSE(r.err);
    EXPECT_EQ(r.note, c.note);
    EXPECT_EQ(r.p.groupListingFailed, !c.note.empty());
    EXPECT_EQ(r.p.groups.count("b"), c.listed ? 1u : 0u);
    // The missing group is described on its own, before the chosen ones.
    EXPECT_THAT(t.a.calls, ElementsAre("metadata", "groups", "describe", "describe", "fetch"));
  }
}

TEST(ReaderTest, AMissingGroupThatCannotBeDescribedIsAskedAboutABoundedNumberOfTimes) {
  readerOver<> t;
  t.a.listed = {{"b", {.state = "Stable"}}};
  ASSERT_FALSE(t.read(defaults()).err);
  t.a.listed.clear();
  int asked = 0;
  for (int i = 0; i < 2 * kConfirmations; ++i) {
    t.a.calls.clear();
    readResult r = t.read(defaults());
    ASSERT_FALSE(r.err);
    if (r.note.empty()) break;
    EXPECT_EQ(r.note, "listing groups: group b missing from the listing and not described");
    EXPECT_THAT(t.a.calls, ElementsAre("metadata", "groups", "describe"));
    ++asked;
  }
  EXPECT_EQ(asked, kConfirmations);
  EXPECT_THAT(t.a.calls, ElementsAre("metadata", "groups"));
}

// Classic groups are described together when the listing was complete and
// enough of them are wanted; what the joint answer leaves out or calls
// "Dead" is described one by one, and a failed joint answer pauses the
// joint descriptions for a while.
TEST(ReaderTest, ClassicGroupsAreDescribedTogether) {
  readerOver<> t;
  for (const char* id : {"c1", "c2", "c3", "c4", "c5"}) t.a.listed[id] = {.state = "Stable", .classic = true};
  t.a.listed["new"] = {.state = "Stable"};
  t.a.joint.asked = true;
  for (const char* id : {"c1", "c2", "c3", "c4"}) {
    t.a.joint.groups.push_back({.id = id, .state = "Stable", .coordinator = 2, .members = 1});
  }
  t.a.joint.groups.push_back({.id = "c5", .state = "Dead"});
  t.a.joint.groups.push_back({.id = "unwanted", .state = "Stable"});
  t.a.describedByID = {{"c5", {.id = "c5", .state = "Empty", .coordinator = 3}},
                       {"new", {.id = "new", .state = "Stable", .coordinator = 1, .members = 4}}};
  readResult r = t.read(defaults());
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.note, "");
  EXPECT_THAT(t.a.calls, ElementsAre("metadata", "groups", "describe-all", "describe", "fetch"));
  EXPECT_THAT(t.a.describeIDs, ElementsAre("c5", "new"));
  EXPECT_EQ(r.p.groups["c1"].members, 1);
  EXPECT_EQ(r.p.groups["c1"].coordinator, 2);
  EXPECT_EQ(r.p.groups["c5"].state, "Empty");
  EXPECT_EQ(r.p.groups["new"].members, 4);
  EXPECT_EQ(r.p.groups.count("unwanted"), 0u);

  // A broker that did not answer: its groups go one by one now, and so do
  // all of them in the readings after.
  t.a.joint.err = base::Error::New("Local: Partial");
  t.a.joint.groups.resize(2);
  t.a.calls.clear();
  ASSERT_FALSE(t.read(defaults()).err);
  EXPECT_THAT(t.a.calls, ElementsAre("metadata", "groups", "describe-all", "describe", "fetch"));
  EXPECT_THAT(t.a.describeIDs, ElementsAre("c3", "c4", "c5", "new"));
  t.a.calls.clear();
  ASSERT_FALSE(t.read(defaults()).err);
  EXPECT_THAT(t.a.calls, ElementsAre("metadata", "groups", "describe", "fetch"));

  // A listing that failed for some broker describes one by one too.
  readerOver<> failed;
  failed.a.listed = t.a.listed;
  failed.a.listErr = base::Error::New("Local: Timed out");
  ASSERT_FALSE(failed.read(defaults()).err);
  EXPECT_THAT(failed.a.calls, ElementsAre("metadata", "groups", "describe", "fetch"));
}

// A coordinator that moved is asked again through a renewed client, once per
// reading.
TEST(ReaderTest, GroupsWhoseCoordinatorMovedAreAskedAgainThroughARenewedClient) {
  struct moving : fakeAdmin {
    int renewals = 0;
    base::Error describeGroups(const base::Context& ctx, const std::vector<std::string>& ids,
                               std::vector<groupDescription>* out) override {
      base::Error err = fakeAdmin::describeGroups(ctx, ids, out);
      if (renewals > 0) {
        for (groupDescription& d : *out) d = {.id = d.id, .state = "Stable", .coordinator = 3, .members = 1};
      }
      return err;
    }
    bool renew() override {
      ++renewals;
      return fakeAdmin::renew();
    }
  };
  readerOver<moving> t;
  t.a.listed = {{"a", {.state = "Stable"}}, {"b", {.state = "Stable"}}};
  t.a.describedByID = {
      {"a", {.id = "a", .state = "Stable", .coordinator = 1, .members = 2}},
      {"b", {.id = "b", .err = base::Error::New("Broker: Not coordinator"), .coordinatorTrouble = true}}};
  // The fetch of b fails the same way after the renewal: it keeps its error.
  t.a.fetched = {{.id = "a"},
                 {.id = "b", .err = base::Error::New("Broker: Not coordinator"), .coordinatorTrouble = true}};
  readResult r = t.read(defaults());
  ASSERT_FALSE(r.err);
  EXPECT_THAT(t.a.calls, ElementsAre("metadata", "groups", "describe", "renew", "describe", "fetch"));
  EXPECT_EQ(r.p.groups["b"].coordinator, 3);
  EXPECT_FALSE(r.p.groups["b"].describeFailed);
  EXPECT_TRUE(r.p.groups["b"].fetchFailed);
  EXPECT_EQ(r.note, "group b offsets: Broker: Not coordinator");

  // The next reading may renew again; a client that cannot be renewed
  // leaves the groups with their error.
  t.a.renewable = false;
  t.a.renewals = 0;
  t.a.calls.clear();
  r = t.read(defaults());
  EXPECT_THAT(t.a.calls, ElementsAre("metadata", "groups", "describe", "renew", "fetch"));
  EXPECT_TRUE(r.p.groups["b"].describeFailed);
}

// The module's watcher over a fakeAdmin, configured and applied to as the
// module does.
struct watched {
  std::unique_ptr<fakeAdmin> owned = std::make_unique<fakeAdmin>();
  fakeAdmin& a = *owned;
  std::mutex mu;
  watcher w{mu};

  watched() { w.connect(std::move(owned)); }
  void configure(const options& o) {
    std::lock_guard<std::mutex> lock(mu);
    w.replace(newState(model::ModuleID("local"), std::make_shared<const options>(o)));
  }
  void apply(poll p) {
    std::lock_guard<std::mutex> lock(mu);
    w.apply(std::move(p), base::Time::Now());
  }
};

// A listing that fails for some broker puts back the groups of the latest
// poll before the limit is applied: they count against it, are not asked
// about, and a listed group they push out is neither described nor fetched.
TEST(WatcherTest, GroupsPutBackByAFailedListingCountAgainstTheLimit) {
  watched t;
  options o = defaults();
  o.MaxGroups = 2;
  t.configure(o);
  t.a.listed = {{"a", {.state = "Stable"}}, {"b", {.state = "Stable"}}};
  poll p;
  std::string note;
  ASSERT_FALSE(t.w.read(base::Background(), &p, &note));
  t.apply(std::move(p));

  t.a.listed = {{"c", {.state = "Stable"}}};
  t.a.listErr = base::Error::New("Local: Timed out");
  t.a.calls.clear();
  ASSERT_FALSE(t.w.read(base::Background(), &p, &note));
  EXPECT_THAT(p.groups, ElementsAre(Key("a"), Key("b")));
  EXPECT_TRUE(p.groups["a"].describeFailed);
  EXPECT_TRUE(p.groups["a"].fetchFailed);
  EXPECT_EQ(p.skipped, 1);
  EXPECT_THAT(t.a.calls, ElementsAre("metadata", "groups"));
  EXPECT_EQ(note, "listing groups: Local: Timed out");
}

// A configuration that comes while a poll is read decides what the poll
// keeps when it is applied: its filters and limits, and its count.
TEST(WatcherTest, AConfigurationWhileReadingDecidesWhatTheReadingKeeps) {
  watched t;
  t.configure(defaults());
  t.a.meta.topics = {topic("orders", 1), topic("payments", 1), topic("audit", 1)};
  t.a.listed = {{"billing", {.state = "Stable"}}, {"ops", {.state = "Stable"}}};
  poll p;
  std::string note;
  ASSERT_FALSE(t.w.read(base::Background(), &p, &note));
  ASSERT_EQ(p.topics.size(), 3u);

  options next = defaults();
  next.Topics = {"orders", "payments"};
  next.MaxTopics = 1;
  next.Groups = {"billing"};
  ASSERT_FALSE(next.validate());
  t.configure(next);
  t.apply(std::move(p));
  std::lock_guard<std::mutex> lock(t.mu);
  const state& s = *t.w.current();
  EXPECT_TRUE(s.connected);
  EXPECT_THAT(s.last.topics, ElementsAre(Key("orders")));
  EXPECT_THAT(s.last.groups, ElementsAre(Key("billing")));
  EXPECT_EQ(s.skipped, 1);
}

}  // namespace
}  // namespace kafka

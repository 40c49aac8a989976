/*
 * Tests the planner of offset requests in two ways: a table of small inputs whose batches are
 * written out in full, and a run of a thousand groups where the totals are checked instead. Both
 * tests call planOffsetFetches directly, with no broker or client involved. Batches are compared
 * through the defaulted equality of groupBatch, and a mismatch is printed by PrintTo.
 */
#include "kafka/offset_fetches.h"

#include <gtest/gtest.h>

namespace kafka {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the namespace
// of groupBatch itself and not in the unnamed one below. Coordinator 2 with places 0 and 2 prints
// as {2: 0 2}.
void PrintTo(const groupBatch& b, std::ostream* os) {
  *os << "{" << b.coordinator << ":";
  for (size_t i : b.groups) *os << " " << i;
  *os << "}";
}

namespace {

TEST(OffsetFetchesTest, GroupsOfAKnownCoordinatorGoTogetherAndTheOthersAlone) {
  struct testCase {
    const char* name;
    std::vector<std::string> ids;
    std::map<std::string, int32_t> coordinators;
    size_t perRequest;
    // A case that leaves out batches or alone expects that list to be empty.
    std::vector<groupBatch> batches;
    std::vector<size_t> alone;
  };
  const std::vector<testCase> cases = {
      {.name = "nothing wanted", .ids = {}, .coordinators = {{"a", 1}}, .perRequest = 10},
      {.name = "no coordinator known", .ids = {"a", "b"}, .coordinators = {}, .perRequest = 10, .alone = {0, 1}},
      {.name = "one request per coordinator, in the order wanted",
       .ids = {"a", "b", "c", "d", "e"},
       .coordinators = {{"a", 2}, {"b", 1}, {"c", 2}, {"d", 3}, {"e", 1}},
       .perRequest = 10,
       .batches = {{2, {0, 2}}, {1, {1, 4}}, {3, {3}}}},
      {.name = "known and unknown mixed; coordinators of groups not wanted ignored",
       .ids = {"a", "b", "c"},
       .coordinators = {{"a", 1}, {"c", 1}, {"z", 2}},
       .perRequest = 10,
       .batches = {{1, {0, 2}}},
       .alone = {1}},
      {.name = "a negative coordinator is not known",
       .ids = {"a", "b"},
       .coordinators = {{"a", -1}, {"b", 0}},
       .perRequest = 10,
       .batches = {{0, {1}}},
       .alone = {0}},
      {.name = "a full request opens the next for the same coordinator",
       .ids = {"a", "b", "c", "d", "e"},
       .coordinators = {{"a", 1}, {"b", 1}, {"c", 2}, {"d", 1}, {"e", 1}},
       .perRequest = 2,
       .batches = {{1, {0, 1}}, {2, {2}}, {1, {3, 4}}}},
      {.name = "a size of zero still sends one group per request",
       .ids = {"a", "b"},
       .coordinators = {{"a", 1}, {"b", 1}},
       .perRequest = 0,
       .batches = {{1, {0}}, {1, {1}}}},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    offsetFetches plan = planOffsetFetches(tc.ids, tc.coordinators, tc.perRequest);
    // Vectors compare element by element, so this checks the order of the requests and of the
    // groups in them too.
    EXPECT_EQ(plan.batches, tc.batches);
    EXPECT_EQ(plan.alone, tc.alone);
  }
}

TEST(OffsetFetchesTest, EveryGroupIsAskedForExactlyOnce) {
  // 1,000 groups over three coordinators, every seventh of unknown one.
  std::vector<std::string> ids;
  std::map<std::string, int32_t> coordinators;
  for (int i = 0; i < 1000; ++i) {
    ids.push_back("g" + std::to_string(i));
    if (i % 7 != 0) coordinators[ids.back()] = i % 3 + 1;
  }
  // The limit of 250 is below the 285 or 286 groups of each coordinator, so each of them has to
  // overflow into a second request.
  offsetFetches plan = planOffsetFetches(ids, coordinators, 250);
  // One counter per place in ids: a group left out stays at 0 and one planned twice reaches 2.
  std::vector<int> asked(ids.size(), 0);
  for (const groupBatch& b : plan.batches) {
    EXPECT_LE(b.groups.size(), 250u);
    for (size_t i : b.groups) {
      ++asked[i];
      EXPECT_EQ(coordinators.at(ids[i]), b.coordinator) << ids[i];
    }
  }
  for (size_t i : plan.alone) {
    ++asked[i];
    EXPECT_EQ(coordinators.count(ids[i]), 0u) << ids[i];
  }
  EXPECT_EQ(asked, std::vector<int>(ids.size(), 1));
  // 857 known groups: 286 + 286 + 285 per coordinator, two requests each.
  EXPECT_EQ(plan.batches.size(), 6u);
}

}  // namespace
}  // namespace kafka

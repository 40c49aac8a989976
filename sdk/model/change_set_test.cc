/*
 * Checks that a change set counts as empty only while all five of its lists are.
 */
#include "sdk/model/change_set.h"

#include <gtest/gtest.h>

namespace model {
namespace {

TEST(ChangeSetTest, Empty) {
  EXPECT_TRUE(ChangeSet().Empty());
  const std::pair<const char*, void (*)(ChangeSet&)> fills[] = {
      {"removes", [](ChangeSet& c) { c.Removes.emplace_back("a/b/c"); }},
      {"remove edges", [](ChangeSet& c) { c.RemoveEdges.emplace_back(); }},
      {"upserts", [](ChangeSet& c) { c.Upserts.emplace_back(); }},
      {"edges", [](ChangeSet& c) { c.Edges.emplace_back(); }},
      {"events", [](ChangeSet& c) { c.Events.emplace_back(); }},
  };
  // Each case fills a single list of a fresh change set, so a list that Empty forgot to consult
  // fails under its own name.
  for (const auto& [name, fill] : fills) {
    ChangeSet c;
    fill(c);
    EXPECT_FALSE(c.Empty()) << name;
  }
}

}  // namespace
}  // namespace model

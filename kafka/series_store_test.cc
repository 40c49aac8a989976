#include "kafka/series_store.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kafka {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

model::EntityRef ref(const std::string& native) { return model::EntityRef("prod/kafka%2Ftopic/" + native); }

// Every series as "native metric=values", in the store's order.
std::vector<std::string> dump(const seriesStore& store) {
  std::vector<std::string> out;
  for (const auto& [key, ring] : store) {
    std::string line = key.Entity.str().substr(std::string("prod/kafka%2Ftopic/").size()) + " " + key.Metric + "=";
    for (const data::Point& p : ring->In({base::Time::FromUnixNanos(0), base::Time::FromUnixNanos(100)})) {
      line += std::to_string(static_cast<int>(p.V)) + ",";
    }
    out.push_back(line);
  }
  return out;
}

// One update: each entity in the given order with its points; an entity
// with no points is named all the same.
struct named {
  std::string native;
  std::vector<std::pair<std::string, double>> points;
};

void update(seriesStore& store, int64_t t, const std::vector<named>& entities) {
  seriesStore::update u(store, t, 4);
  for (const named& e : entities) {
    model::EntityRef entity = ref(e.native);
    u.entity(entity);
    for (const auto& [metric, value] : e.points) u.add(metric, value);
  }
  u.finish();
}

TEST(SeriesStoreTest, KeepsTheSeriesOfNamedEntitiesInOrderWhateverOrderTheyComeIn) {
  seriesStore store;
  // Out of order, with the metrics of an entity out of order too.
  update(store, 1, {{"b", {{"y", 1}, {"x", 2}}}, {"a", {{"x", 3}}}, {"c", {{"x", 4}}}});
  EXPECT_THAT(dump(store), ElementsAre("a x=3,", "b x=2,", "b y=1,", "c x=4,"));

  // Known series get their points in place; "b z" and "ab" are new and go
  // between the others; "c" is not named and goes; "a" is named without a
  // point and keeps its series.
  update(store, 2, {{"b", {{"z", 5}, {"x", 6}, {"y", 7}}}, {"a", {}}, {"ab", {{"x", 8}}}});
  EXPECT_THAT(dump(store), ElementsAre("a x=3,", "ab x=8,", "b x=2,6,", "b y=1,7,", "b z=5,"));

  // The same entities again, now in order: nothing comes or goes.
  update(store, 3, {{"a", {{"x", 9}}}, {"ab", {}}, {"b", {{"y", 10}}}});
  EXPECT_THAT(dump(store), ElementsAre("a x=3,9,", "ab x=8,", "b x=2,6,", "b y=1,7,10,", "b z=5,"));

  ASSERT_NE(store.find({ref("b"), "y"}), store.end());
  EXPECT_EQ(store.find({ref("b"), "y"})->second->Len(), 3);
  EXPECT_EQ(store.count({ref("b"), "w"}), 0u);
  EXPECT_EQ(store.count({ref("c"), "x"}), 0u);

  update(store, 4, {});
  EXPECT_THAT(dump(store), IsEmpty());
  EXPECT_EQ(store.find({ref("a"), "x"}), store.end());
}

}  // namespace
}  // namespace kafka

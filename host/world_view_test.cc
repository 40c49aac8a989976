/*
 * Tests the host's world view without a module: small change sets are built by hand, applied, and
 * the result is read back through lookups and text. The first test follows one world through a
 * snapshot, two deltas and a second snapshot. The second compares a whole rendered table, and the
 * third checks the formatting functions one by one. The helpers below build entities and edges
 * with just the fields these tests need.
 */
#include "host/world_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Kinds other than kafka/topic share one reference prefix here, so their names must differ within
// a world or one would overwrite the other in the map. The table's KIND column is read from Kind,
// not from the reference.
model::Entity entity(const std::string& kind, const std::string& name, model::StatusLevel level,
                     std::string reason = "", model::AttrMap attrs = {}) {
  model::Entity e;
  e.Ref =
      model::EntityRef("local/" + std::string(kind == "kafka/topic" ? "kafka%2Ftopic" : "kafka%2Fbroker") + "/" + name);
  e.Kind = model::Kind(kind);
  e.Name = name;
  e.Status = {level, std::move(reason)};
  e.Attrs = std::move(attrs);
  e.Source = model::ModuleID("local");
  return e;
}

model::Edge edge(const model::Entity& from, const model::Entity& to) {
  model::Edge e;
  e.From = from.Ref;
  e.To = to.Ref;
  e.Rel = model::Relation("runs_on");
  return e;
}

TEST(WorldViewTest, SnapshotReplacesDeltasPatch) {
  model::Entity orders = entity("kafka/topic", "orders", model::StatusOK);
  model::Entity b1 = entity("kafka/broker", "1", model::StatusOK);
  model::Entity b2 = entity("kafka/broker", "2", model::StatusOK);

  WorldView v;
  v.Apply(true, {.Upserts = {orders, b1}, .Edges = {edge(orders, b1)}});
  // A delta leaves what it does not mention: orders and b1 stay, and b2 makes three.
  v.Apply(false, {.Upserts = {b2}, .Edges = {edge(orders, b2)}});
  EXPECT_EQ(v.entities().size(), 3u);
  EXPECT_TRUE(v.HasEdge(orders.Ref.str(), b2.Ref.str(), "runs_on"));

  // It has the same reference as b2, so the upsert replaces the stored broker instead of adding
  // one.
  model::Entity down = entity("kafka/broker", "2", model::StatusDown, "left the cluster's metadata");
  // The edge is removed by its own key, since removing b1 alone would leave it in the world.
  v.Apply(false, {.Removes = {b1.Ref}, .RemoveEdges = {edge(orders, b1).Key()}, .Upserts = {down}});
  EXPECT_EQ(v.Find(b1.Ref.str()), nullptr);
  EXPECT_FALSE(v.HasEdge(orders.Ref.str(), b1.Ref.str(), "runs_on"));
  // ASSERT, not EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(v.Find(b2.Ref.str()), nullptr);
  EXPECT_EQ(v.Find(b2.Ref.str())->Status.Reason, "left the cluster's metadata");

  // A new snapshot forgets everything it does not hold.
  v.Apply(true, {.Upserts = {orders}});
  // The edge from orders to b2 goes as well, although orders itself is in the new snapshot.
  EXPECT_EQ(v.entities().size(), 1u);
  EXPECT_TRUE(v.edges().empty());
}

TEST(WorldViewTest, TableShowsKeyAttributesInColumns) {
  // The attributes are deliberately out of table order, and internal_detail is not among the keys
  // shown for a topic, so it must not appear. 49.96 is not whole and prints with one decimal as
  // "50.0", where a whole 50 would print as "50".
  model::Entity orders = entity("kafka/topic", "orders", model::StatusWarn, "1 partition under-replicated",
                                {{"partitions", model::Number(3)},
                                 {"messages_in", model::Number(49.96)},
                                 {"messages", model::Number(1200)},
                                 {"internal_detail", model::Text("x")}});
  model::Entity b1 =
      entity("kafka/broker", "1", model::StatusOK, "",
             {{"host", model::Text("127.0.0.1")}, {"port", model::Number(39091)}, {"controller", model::Bool(true)}});
  const model::Unit seconds("seconds");
  // 133.2 seconds round to 133, which is 2 * 60 + 13. The estimated flag shows only as the "~"
  // before the value; group h below has no flag and so no mark.
  model::Entity g = entity("kafka/group", "g", model::StatusOK, "",
                           {{"lag", model::Number(12)},
                            {"lag_seconds", model::Number(133.2).In(seconds)},
                            {"lag_seconds_estimated", model::Bool(true)}});
  model::Entity h = entity("kafka/group", "h", model::StatusOK, "", {{"lag_seconds", model::Number(7).In(seconds)}});
  WorldView v;
  v.Apply(true, {.Upserts = {orders, b1, g, h}});
  std::string table = v.Table();
  // Comparing the full text also pins the row order, the padding and the trimmed line ends. The
  // rows come out by kind, broker before group before topic, though orders was upserted first.
  EXPECT_EQ(table,
            "KIND          NAME    STATUS  REASON                        ATTRIBUTES\n"
            "kafka/broker  1       ok                                    host=127.0.0.1 port=39091 controller=true\n"
            "kafka/group   g       ok                                    lag=12 lag_seconds=~2m13s\n"
            "kafka/group   h       ok                                    lag_seconds=7s\n"
            "kafka/topic   orders  warn    1 partition under-replicated  partitions=3 messages=1200 messages_in=50.0\n"
            "4 entities, 0 edges\n");
}

TEST(WorldViewTest, ValuesAndEvents) {
  EXPECT_EQ(Show(model::Number(3)), "3");
  // 2.25 is exact in binary, so it lies midway between 2.2 and 2.3, and the tie goes to the even
  // digit.
  EXPECT_EQ(Show(model::Number(2.25)), "2.2");
  EXPECT_EQ(Show(model::Text("Stable")), "Stable");
  const model::Unit seconds("seconds");
  EXPECT_EQ(Show(model::Number(133).In(seconds)), "2m13s");
  EXPECT_EQ(Show(model::Number(0.4).In(seconds)), "0s");
  // Rounds up to 60 seconds, which must carry into the minutes.
  EXPECT_EQ(Show(model::Number(59.6).In(seconds)), "1m0s");
  EXPECT_EQ(Show(model::Number(3605).In(seconds)), "1h0m5s");
  // The same number without a unit stays a plain count.
  EXPECT_EQ(Show(model::Number(3605)), "3605");
  // A kind without a list of its own shows all its attributes, in the order of the map and not as
  // written here.
  EXPECT_THAT(KeyAttributes("other/kind", {{"b", model::Number(1)}, {"a", model::Number(2)}}), ElementsAre("a", "b"));

  model::Event e;
  e.Entity = model::EntityRef("local/kafka%2Fbroker/2");
  // 3723 seconds are 3600 + 2 * 60 + 3, hence 01:02:03 in UTC. The cast makes the product 64 bits
  // wide, as it would not fit in 32.
  e.At = base::Time::FromUnixNanos(int64_t(3723) * 1000000000);
  e.Severity = model::SevWarn;
  e.Kind = "broker-lost";
  e.Message = "broker 2 left the cluster";
  EXPECT_EQ(EventLine(e), "01:02:03 warn broker-lost local/kafka%2Fbroker/2: broker 2 left the cluster");
}

}  // namespace
}  // namespace host

/*
 * Calls Site directly, with no server, over a small world that the fixture loads into a LiveWorld.
 * Series come from a fake source that records what it was asked and answers with whatever the test
 * has put in `answer` and `found`. Each test that needs a Site builds its own, so the layout cache
 * and its count start empty. Site refers to `live`, so changes applied between two calls show in
 * the second.
 */
#include "host/web/site.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/web/test_world.h"

namespace web {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class SiteTest : public ::testing::Test {
 protected:
  // `world` is declared before `live`, so it is already built when its snapshot is taken here.
  SiteTest() : live(testing::modules()) {
    host::Received got;
    got.snapshot = true;
    got.changes = world.snapshot();
    live.Apply(0, got, base::Time::Now());
  }

  testing::World world;
  LiveWorld live;
  // What the series source was asked, and what it answers.
  std::string askedKind;
  data::TimeWindow askedWindow;
  // The default status is 200, so a test that leaves this alone gets a successful query.
  Answer answer;
  std::vector<data::Series> found;
  // Captures the fixture by pointer and reads its fields when called, so a test may set `found` or
  // `answer` after building its Site.
  SeriesSource source = [this](const model::EntityRef& ref, const std::string& kind, const data::TimeWindow& w,
                               std::vector<data::Series>* out) {
    askedKind = kind;
    askedWindow = w;
    *out = found;
    return answer;
  };
};

TEST_F(SiteTest, AssetsAndUnknownPaths) {
  EXPECT_THAT(Site::Asset("/").body, HasSubstr("<script src=\"/page.js\">"));
  EXPECT_EQ(Site::Asset("/page.js").type, "text/javascript; charset=utf-8");
  EXPECT_EQ(Site::Asset("/page.css").status, 200);
  Answer missing = Site::Asset("/favicon.ico");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "no such page: /favicon.ico\n");
}

TEST_F(SiteTest, EntityKnownUnknownAndMissing) {
  Site site(live, source);
  Answer known = site.Entity(world.b1.Ref.str());
  EXPECT_EQ(known.status, 200);
  EXPECT_THAT(known.body, HasSubstr(R"("name":"127.0.0.1:9092")"));

  // The reference is written as Site receives it, with the query's own escaping already removed.
  Answer unknown = site.Entity("local/kafka%2Fbroker/9");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.type, "text/plain; charset=utf-8");
  EXPECT_EQ(unknown.body, "no entity local/kafka%2Fbroker/9 in the world\n");

  // An empty reference is refused as a bad request before any lookup, hence 400 and not 404.
  EXPECT_EQ(site.Entity("").status, 400);
  // The entity is looked up before the source is asked, so the source's default success does not
  // hide the 404.
  EXPECT_EQ(site.Series("local/kafka%2Fbroker/9", base::Time::Now()).status, 404);
}

TEST_F(SiteTest, SeriesOfTheLastHourAsCharts) {
  Site site(live, source);
  // A fixed time makes the bounds of the window exact.
  base::Time now = base::Time::FromUnixNanos(1'700'000'000'000'000'000);
  data::Series s;
  s.Ref = {world.orders.Ref, "kafka.messages_in"};
  s.Points = {{now.Add(-10 * base::kMinute).UnixNanos(), 3}, {now.UnixNanos(), 4}};
  found = {s};
  Answer a = site.Series(world.orders.Ref.str(), now);
  EXPECT_EQ(a.status, 200);
  // The caller gives no kind: Site takes it from the world's entity and passes it on.
  EXPECT_EQ(askedKind, "kafka/topic");
  EXPECT_EQ(askedWindow.From, now.Add(-base::kHour));
  // The point taken just now is inside.
  EXPECT_TRUE(askedWindow.Contains(now.UnixNanos()));
  EXPECT_THAT(a.body, HasSubstr(R"("metric":"kafka.messages_in","unit":"","points":2)"));
  // The charts start at the first point, not an hour ago.
  EXPECT_THAT(a.body, HasSubstr("\"from\":\"" + now.Add(-10 * base::kMinute).RFC3339() + "\""));
}

TEST_F(SiteTest, AFailedSeriesQueryIsPassedOn) {
  Site site(live, source);
  // A status other than 200 makes Series return this answer as it is, before any charts are made.
  answer = Text(502, "the series query to module local failed: status 4: Deadline Exceeded\n");
  Answer a = site.Series(world.orders.Ref.str(), base::Time::Now());
  EXPECT_EQ(a.status, 502);
  EXPECT_THAT(a.body, StartsWith("the series query to module local failed"));
}

TEST_F(SiteTest, AGraphIsLaidOutOnceForEachStructure) {
  Site site(live, source);
  Answer first = site.Graph("");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.type, "application/json");
  EXPECT_THAT(first.body, HasSubstr(R"("mode":"world")"));
  EXPECT_THAT(first.body, HasSubstr(R"("status":"down")"));
  EXPECT_EQ(site.layouts(), 1u);

  // A status and traffic change: drawn anew, not laid out anew.
  host::Received got;
  // A copy keeps the broker's reference, so the upsert updates the existing entity and does not
  // add one.
  model::Entity up = world.b2;
  up.Status = {model::StatusOK, ""};
  got.changes.Upserts = {up};
  live.Apply(0, got, base::Time::Now());
  Answer second = site.Graph("");
  EXPECT_THAT(second.body, ::testing::Not(HasSubstr(R"("status":"down")")));
  // The status is not part of the DOT text, so the key is unchanged and the kept layout is found.
  EXPECT_EQ(site.layouts(), 1u);

  // A neighbourhood is a layout of its own, kept too.
  EXPECT_THAT(site.Graph(world.billing.Ref.str()).body, HasSubstr(R"("mode":"neighbourhood")"));
  EXPECT_EQ(site.layouts(), 2u);
  // Going back and forth between the two graphs finds both in the cache, so the count stays at 2.
  site.Graph("");
  site.Graph(world.billing.Ref.str());
  EXPECT_EQ(site.layouts(), 2u);

  // An edge less is another structure.
  host::Received gone;
  // Without this edge the DOT text differs, so the next call misses the cache and the count goes
  // from 2 to 3.
  gone.changes.RemoveEdges = {testing::edge(world.orders, world.b2, "runs_on").Key()};
  live.Apply(0, gone, base::Time::Now());
  site.Graph("");
  EXPECT_EQ(site.layouts(), 3u);
}

TEST_F(SiteTest, TheListFindsFiltersAndRefusesWhatItCannotTake) {
  Site site(live, source);
  // Empty parameters mean no filter and the default limit.
  Answer all = site.List("", "", "", "");
  ASSERT_EQ(all.status, 200);
  EXPECT_THAT(all.body, HasSubstr(R"("total":5,"matched":5)"));
  // The unhealthy first: the down broker, then the warn topic.
  EXPECT_THAT(all.body, HasSubstr(R"("items":[{"ref":"local/kafka%2Fbroker/2")"));
  EXPECT_THAT(all.body, HasSubstr(R"("byStatus":{"down":1,"ok":3,"warn":1})"));

  // Upper case on purpose: the search finds "orders" whatever the case.
  EXPECT_THAT(site.List("ORD", "", "", "").body, HasSubstr(R"("matched":1,)"));
  // The down broker and the warn topic.
  EXPECT_THAT(site.List("", "unhealthy", "", "").body, HasSubstr(R"("matched":2,)"));
  EXPECT_THAT(site.List("", "", "kafka/group", "").body, HasSubstr(R"("matched":1,)"));
  // The limit does not lower the matched count, which stays at 5.
  EXPECT_THAT(site.List("", "", "", "1").body, HasSubstr(R"("matched":5,)"));

  EXPECT_EQ(site.List("", "bad", "", "").status, 400);
  // In turn: below the range, a sign an unsigned number cannot have, no digits, above the range,
  // and a number followed by other text.
  for (const char* limit : {"0", "-1", "x", "2001", "1e3"})
    EXPECT_EQ(site.List("", "", "", limit).status, 400) << limit;
}

}  // namespace
}  // namespace web

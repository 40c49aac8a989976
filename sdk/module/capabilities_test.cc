/*
 * Checks the reported words against stub modules that implement none, all or two of the optional
 * interfaces. The stubs do no work, because only their base classes and the RanksTop answer affect
 * the result. ElementsAre compares count and order exactly, so an extra, missing or misplaced word
 * fails.
 */
#include "sdk/module/capabilities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace module {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Overrides just what Module itself asks for, so any word reported for it is wrong. The other
// stubs derive from it to avoid repeating these methods.
class CoreModule : public Module {
 public:
  base::Error Configure(const base::Context&, Config) override { return {}; }
  data::Health Health() const override { return {}; }
  // The return type is qualified because inside the class the method's name hides the type of the
  // same name.
  module::Info Info() const override { return {}; }
  base::Error Run(const base::Context&, Sink&) override { return {}; }
};

// Declares the optional interfaces in an order unlike the reported one, so
// that the order of the words cannot come from the order of the bases.
class FullModule : public CoreModule,
                   public TopRanker,
                   public Actor,
                   public Searcher,
                   public Subscriber,
                   public EventQuerier,
                   public SeriesQuerier,
                   public Discoverer {
 public:
  // A constructor flag lets one type stand for both a ranking and a non-ranking module, so the two
  // results differ by RanksTop alone.
  explicit FullModule(bool ranks_top) : ranks_top_(ranks_top) {}
  base::Error Discover(const base::Context&, model::ChangeSet*) override { return {}; }
  std::vector<Metric> Metrics() const override { return {}; }
  base::Error QuerySeries(const base::Context&, const data::SeriesQuery&, std::vector<data::Series>*) override {
    return {};
  }
  base::Error QueryEvents(const base::Context&, const EventQuery&, std::vector<model::Event>*) override { return {}; }
  base::Error Subscribe(const base::Context&, const data::SeriesQuery&, const SeriesCallback&) override { return {}; }
  base::Error Search(const base::Context&, std::string_view, int, std::vector<model::EntityRef>*) override {
    return {};
  }
  std::vector<Action> Actions() const override { return {}; }
  base::Error Do(const base::Context&, const ActionRequest&, ActionResult*) override { return {}; }
  bool RanksTop() const override { return ranks_top_; }

 private:
  bool ranks_top_;
};

// Searcher is listed before SeriesQuerier, the reverse of the order in which their words are
// expected.
class SeriesAndSearch : public CoreModule, public Searcher, public SeriesQuerier {
 public:
  std::vector<Metric> Metrics() const override { return {}; }
  base::Error QuerySeries(const base::Context&, const data::SeriesQuery&, std::vector<data::Series>*) override {
    return {};
  }
  base::Error Search(const base::Context&, std::string_view, int, std::vector<model::EntityRef>*) override {
    return {};
  }
};

TEST(CapabilitiesTest, CoreModuleAndNullOfferNothing) {
  CoreModule core;
  EXPECT_THAT(Capabilities(&core), IsEmpty());
  // Null must give an empty list and not crash, so callers need no check of their own.
  EXPECT_THAT(Capabilities(nullptr), IsEmpty());
}

TEST(CapabilitiesTest, WordsComeInTheFixedOrderAndTopOnlyWhenRanking) {
  // This object still derives from TopRanker; the missing "top" shows that inheriting the
  // interface is not sufficient.
  FullModule without_top(false);
  EXPECT_THAT(Capabilities(&without_top),
              ElementsAre("discover", "series", "events", "subscribe", "search", "actions"));
  FullModule with_top(true);
  EXPECT_THAT(Capabilities(&with_top),
              ElementsAre("discover", "series", "events", "subscribe", "search", "actions", "top"));
}

TEST(CapabilitiesTest, PartialModuleReportsItsOwnInterfacesOnly) {
  SeriesAndSearch m;
  EXPECT_THAT(Capabilities(&m), ElementsAre("series", "search"));
}

}  // namespace
}  // namespace module

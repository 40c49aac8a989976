/*
 * Exercises registration, lookup and listing on local Registry objects, so that no test leaves
 * kinds behind for another. The process-wide registry is touched only inside a death test, whose
 * statement runs in a child process. A last test covers how ActionRequest reads a parameter that
 * is present or absent.
 */
#include "sdk/module/registry.h"

#include <atomic>
#include <thread>

#include "base/format.h"
#include "sdk/model/vocab.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace module {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Implements just the pure virtual methods of Module, each with an empty or fixed result, so that
// a factory has something to build.
class NullModule : public Module {
 public:
  base::Error Configure(const base::Context&, Config) override { return {}; }
  data::Health Health() const override { return {}; }
  module::Info Info() const override { return {"null", "0", ""}; }
  base::Error Run(const base::Context&, Sink&) override { return {}; }
};

Factory nullFactory() {
  return [] { return std::make_unique<NullModule>(); };
}

TEST(RegistryTest, RegistersAndFindsFactories) {
  Registry registry;
  EXPECT_TRUE(registry.Register("kafka", nullFactory()).ok());
  EXPECT_TRUE(registry.Register("my.module", nullFactory()).ok());  // two words joined by a dot
  EXPECT_THAT(registry.Kinds(), ElementsAre("kafka", "my.module"));
  Factory factory = registry.Lookup("kafka");
  ASSERT_TRUE(factory);
  // The module says "null" though it was filed under "kafka": the registry does not compare the
  // two.
  EXPECT_EQ(factory()->Info().Kind, "null");
  EXPECT_FALSE(registry.Lookup("absent"));
}

TEST(RegistryTest, SecondRegistrationOfAKindFails) {
  Registry registry;
  ASSERT_TRUE(registry.Register("kafka", nullFactory()).ok());
  base::Error err = registry.Register("kafka", nullFactory());
  EXPECT_EQ(err.Text(), "module kind \"kafka\" registered twice");
}

TEST(RegistryTest, InvalidKindsFailWithTheInstanceNameError) {
  Registry registry;
  for (std::string_view kind : {"Kafka", "", "kafka/topic", "a b"}) {
    base::Error err = registry.Register(kind, nullFactory());
    // The reason is taken from the validator itself, so these cases hold whatever its wording; the
    // literal text after the loop fixes that wording for one kind.
    base::Error check = model::ModuleID(kind).Validate();
    ASSERT_FALSE(check.ok()) << kind;
    EXPECT_EQ(err.Text(), "module kind " + base::Quote(kind) + ": " + check.Text()) << kind;
  }
  EXPECT_EQ(registry.Register("Kafka", nullFactory()).Text(),
            "module kind \"Kafka\": invalid entity ref: bad instance name \"Kafka\"");
  // A refused kind must leave no entry behind.
  EXPECT_TRUE(registry.Kinds().empty());
}

TEST(RegistryTest, ConcurrentRegistrationsOfOneKindLetExactlyOneWin) {
  Registry registry;
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (registry.Register("race", nullFactory()).ok()) ++wins;
    });
  }
  // The threads hold references to registry and wins, so all must have finished before the count
  // is read and the locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wins.load(), 1);
}

// Both calls belong inside the statement: the first succeeds and the second aborts, and the
// parent's default registry never receives "twice".
TEST(RegistryDeathTest, FailedRegistrationInTheDefaultRegistryStopsTheProcess) {
  EXPECT_DEATH(
      {
        Register("twice", nullFactory());
        Register("twice", nullFactory());
      },
      HasSubstr("module kind \"twice\" registered twice"));
}

TEST(ActionRequestTest, ChoiceGivesTheParameterOrEmpty) {
  ActionRequest request;
  request.Params["partitions"] = "3";
  EXPECT_EQ(request.Choice("partitions"), "3");
  EXPECT_EQ(request.Choice("absent"), "");
}

}  // namespace
}  // namespace module

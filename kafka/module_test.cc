#include "kafka/module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/module/capabilities.h"
#include "sdk/module/registry.h"

namespace kafka {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(KafkaModuleTest, IdentityAndCapabilities) {
  Module m;
  module::Info info = m.Info();
  EXPECT_EQ(info.Kind, "kafka");
  EXPECT_EQ(info.Version, "1");
  EXPECT_EQ(info.Description, "Brokers, topics, partitions and consumer group lag from Kafka clusters");
  EXPECT_THAT(module::Capabilities(&m), ElementsAre("series"));
}

TEST(KafkaModuleTest, UnconfiguredModuleReportsZeroHealthAndNoSeries) {
  Module m;
  data::Health health = m.Health();
  EXPECT_FALSE(health.Disconnected);
  EXPECT_TRUE(health.Err.ok());
  EXPECT_EQ(health.Note, "");
  EXPECT_EQ(health.Pace, base::Duration::zero());
  EXPECT_EQ(health.Catalogue, 0u);
  EXPECT_THAT(m.Metrics(), IsEmpty());
  std::vector<data::Series> series(1);
  EXPECT_TRUE(m.QuerySeries(base::Background(), data::SeriesQuery{}, &series).ok());
  EXPECT_THAT(series, IsEmpty());
}

TEST(KafkaModuleTest, RegisteredUnderItsKindBeforeMain) {
  module::Factory factory = module::Default().Lookup("kafka");
  ASSERT_TRUE(factory);
  std::unique_ptr<module::Module> m = factory();
  ASSERT_NE(dynamic_cast<Module*>(m.get()), nullptr);
  EXPECT_EQ(m->Info().Kind, "kafka");
}

}  // namespace
}  // namespace kafka

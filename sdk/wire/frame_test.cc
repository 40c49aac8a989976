/*
 * Checks the info and health messages field by field as the encoders return them, without a trip
 * through bytes. The health tests run from an empty record to a full one, and then pin an error
 * whose text is empty.
 */
#include "sdk/wire/frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wire {
namespace {

using ::testing::ElementsAre;

TEST(FrameTest, InfoCarriesTheProtocolVersionAndCapabilitiesInOrder) {
  modulev1::InfoResponse resp = EncodeInfo({"kafka", "1", "Kafka clusters"}, {"series", "discover", "top"});
  // EncodeInfo is given no protocol number, so 1.7 comes from the encoder; a new protocol version
  // there means new literals here.
  EXPECT_EQ(resp.module().major(), 1u);
  EXPECT_EQ(resp.module().minor(), 7u);
  EXPECT_EQ(resp.kind(), "kafka");
  EXPECT_EQ(resp.version(), "1");
  EXPECT_EQ(resp.description(), "Kafka clusters");
  EXPECT_THAT(resp.capabilities(), ElementsAre("series", "discover", "top"));
}

TEST(FrameTest, ZeroHealthHasNoErrorField) {
  modulev1::HealthResponse resp = EncodeHealth(data::Health{});
  EXPECT_FALSE(resp.disconnected());
  EXPECT_FALSE(resp.has_error());
  EXPECT_EQ(resp.note(), "");
  EXPECT_EQ(resp.pace(), 0);
  EXPECT_EQ(resp.catalogue(), 0u);
  // Nothing at all on the wire.
  EXPECT_EQ(resp.ByteSizeLong(), 0u);
}

TEST(FrameTest, HealthCopiesEveryField) {
  data::Health health;
  health.Disconnected = true;
  health.Err = base::Error::New("dial tcp: refused");
  health.Note = "3 of 4 brokers answered";
  health.Pace = 10 * base::kSecond;
  health.Catalogue = 42;
  modulev1::HealthResponse resp = EncodeHealth(health);
  EXPECT_TRUE(resp.disconnected());
  ASSERT_TRUE(resp.has_error());
  EXPECT_EQ(resp.error(), "dial tcp: refused");
  EXPECT_EQ(resp.note(), "3 of 4 brokers answered");
  // Pace travels as a count of nanoseconds: 10 seconds is 10 * 1,000,000,000.
  EXPECT_EQ(resp.pace(), 10'000'000'000);
  EXPECT_EQ(resp.catalogue(), 42u);
}

TEST(FrameTest, AnErrorWithEmptyTextIsStillPresent) {
  data::Health health;
  // Presence must follow from Err being set, not from its text, or a failure without a message
  // would read as healthy.
  health.Err = base::Error::New("");
  EXPECT_TRUE(EncodeHealth(health).has_error());
}

}  // namespace
}  // namespace wire

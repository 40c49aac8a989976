/*
 * Compares the short sdk names with their model counterparts and, for NewRing and Capabilities,
 * checks one simple result instead.
 */
#include "sdk/sdk.h"

#include <gtest/gtest.h>

namespace {

TEST(SdkAliasesTest, NameTheSameThings) {
  EXPECT_TRUE(sdk::Number(1.5).Equal(model::Number(1.5)));
  EXPECT_TRUE(sdk::Bool(true).Equal(model::Bool(true)));
  EXPECT_EQ(sdk::ErrNoMatch, model::ErrNoMatch);
  EXPECT_EQ(sdk::ErrAmbiguous, model::ErrAmbiguous);
  EXPECT_EQ(sdk::NewRing(3)->Cap(), 3);
  EXPECT_TRUE(sdk::Capabilities(nullptr).empty());
}

}  // namespace

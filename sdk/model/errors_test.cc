#include "sdk/model/errors.h"

#include <gtest/gtest.h>

namespace model {
namespace {

// Made during static initialisation of this file, which may run before that
// of errors.cc: the sentinel must already exist.
const base::Error kWrappedAtStart = base::Wrap("loading: ", internal::errRef);

TEST(ErrorsTest, SentinelsExistBeforeOtherStaticObjects) {
  EXPECT_EQ(kWrappedAtStart.Text(), "loading: invalid entity ref");
  EXPECT_TRUE(base::Is(kWrappedAtStart, internal::errRef));
}

TEST(ErrorsTest, Texts) {
  EXPECT_EQ(internal::errTerm.Text(), "invalid vocabulary term");
  EXPECT_EQ(internal::errRef.Text(), "invalid entity ref");
  EXPECT_EQ(internal::errInvalid.Text(), "invalid");
  EXPECT_EQ(ErrNoMatch.Text(), "no entity in the world");
  EXPECT_EQ(ErrAmbiguous.Text(), "several entities that are not the same");
}

TEST(ErrorsTest, WrapSentinelPutsTheSentinelFirst) {
  base::Error err = internal::wrapSentinel(internal::errInvalid, " place: x");
  EXPECT_EQ(err.Text(), "invalid place: x");
  EXPECT_TRUE(base::Is(err, internal::errInvalid));
  EXPECT_FALSE(base::Is(err, internal::errRef));
  EXPECT_TRUE(base::Is(base::Wrap("outer: ", err), internal::errInvalid));
}

}  // namespace
}  // namespace model

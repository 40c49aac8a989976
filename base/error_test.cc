/*
 * Checks the error tree from outside: the texts built by wrapping and joining, identity searches
 * through several levels, and status codes found below wrappers. One sentinel shared by the tests
 * serves as the cause to look for.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace base {
namespace {

const Error kSentinel = Error::New("invalid");

TEST(ErrorTest, SuccessIsEmpty) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.Text(), "");
  // Wrapping success drops the prefix, so callers can wrap a result without testing it first.
  EXPECT_TRUE(Wrap("ignored: ", ok).ok());
  EXPECT_TRUE(Join({Error(), Error()}).ok());
}

TEST(ErrorTest, WrapKeepsCauseReachable) {
  Error inner = Wrap("kind \"x\": ", kSentinel);
  Error outer = Wrapf(inner, "line {}: ", 7);
  EXPECT_EQ(outer.Text(), "line 7: kind \"x\": invalid");
  EXPECT_TRUE(Is(outer, kSentinel));
  EXPECT_TRUE(Is(outer, inner));
  EXPECT_FALSE(Is(outer, Error::New("invalid")));  // same text, other identity
}

TEST(ErrorTest, JoinMatchesEachPart) {
  Error a = Wrap("a: ", kSentinel);
  Error other = Error::New("other");
  // The success in the middle is skipped and leaves no blank line in the text.
  Error joined = Join({a, Error(), other});
  EXPECT_EQ(joined.Text(), "a: invalid\nother");
  EXPECT_TRUE(Is(joined, kSentinel));
  EXPECT_TRUE(Is(joined, other));
  // Equality here is identity: a single failure comes back as the same error.
  EXPECT_EQ(Join({other}), other);
  EXPECT_EQ(Wrap("line 3: ", joined).Text(), "line 3: a: invalid\nother");
}

TEST(ErrorTest, StatusFoundThroughWrapping) {
  Error status = Error::WithStatus(5, "gone");
  EXPECT_EQ(StatusCode(status), 5);
  EXPECT_EQ(StatusCode(Wrap("x: ", Wrap("y: ", status))), 5);
  // The first part carries no code, so the search moves on to the second.
  EXPECT_EQ(StatusCode(Join({kSentinel, status})), 5);
  EXPECT_EQ(StatusCode(kSentinel), std::nullopt);
}

TEST(ErrorTest, FormatsAsText) {
  EXPECT_EQ(fmt::format("{}", Wrap("p: ", kSentinel)), "p: invalid");
  EXPECT_EQ(Errorf("{} of {}", 3, "x").Text(), "3 of x");
}

}  // namespace
}  // namespace base

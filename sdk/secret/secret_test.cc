/*
 * Checks that a Secret gives its text through Reveal alone and shows a fixed placeholder
 * everywhere else. One group of tests covers Reveal and copying, for set and empty secrets. The
 * next sends a Secret through streams, string conversions, YAML, the test printer and fmt, and
 * expects the same placeholder each time. The last copies and reveals one secret from several
 * threads.
 */
#include "sdk/secret/secret.h"

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <gtest/gtest.h>

namespace secret {
namespace {

constexpr char kRedacted[] = "[redacted]";

TEST(SecretTest, RevealReturnsTheText) {
  Secret s("hunter2");
  EXPECT_FALSE(s.empty());
  EXPECT_EQ(s.Reveal(), "hunter2");
  Secret copy = s;
  EXPECT_EQ(&copy.Reveal(), &s.Reveal());  // copies share the one text
}

TEST(SecretTest, EmptySecretRevealsNothing) {
  Secret s;
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.Reveal(), "");
}

TEST(SecretTest, EveryRenderingIsRedacted) {
  // The empty secret must print the placeholder too, so that output does not tell whether a secret
  // is set.
  for (const Secret& s : {Secret("hunter2"), Secret()}) {
    SCOPED_TRACE(s.empty() ? "empty" : "set");
    std::ostringstream stream;
    stream << s;
    EXPECT_EQ(stream.str(), kRedacted);
    EXPECT_EQ(s.String(), kRedacted);
    EXPECT_EQ(s.LogValue(), kRedacted);
    EXPECT_EQ(s.MarshalText(), kRedacted);
    EXPECT_EQ(static_cast<std::string>(s), kRedacted);
    EXPECT_EQ(to_string(s), kRedacted);
    EXPECT_EQ(fmt::to_string(s), kRedacted);
    yaml::Node node = s.MarshalYAML();
    EXPECT_EQ(node.kind, yaml::kScalar);
    EXPECT_EQ(node.tag, "!!str");
    EXPECT_EQ(node.value, kRedacted);
    EXPECT_EQ(::testing::PrintToString(s), kRedacted);
  }
}

TEST(SecretTest, EveryFormatSpecificationIsRedactedAlike) {
  Secret s("hunter2");
  EXPECT_EQ(fmt::format("{}", s), kRedacted);
  // Width is ignored: the placeholder has 10 characters, and honouring 20 would add ten blanks.
  EXPECT_EQ(fmt::format("{:>20}", s), kRedacted);
  EXPECT_EQ(fmt::format("{:*^30}", s), kRedacted);
  // Honouring the precision would cut the placeholder to "[re".
  EXPECT_EQ(fmt::format("{:.3}", s), kRedacted);
  EXPECT_EQ(fmt::format("{:s}", s), kRedacted);
  EXPECT_EQ(fmt::format("{:x}", s), kRedacted);
  EXPECT_EQ(fmt::format("{:{}}", s, 30), kRedacted);
  EXPECT_EQ(fmt::format(fmt::runtime("{:q}"), s), kRedacted);
  EXPECT_EQ(fmt::format("user={} password={}", "alice", s), "user=alice password=[redacted]");
  std::vector<Secret> list = {s, s};
  EXPECT_EQ(fmt::format("{} {}", list[0], list[1]), "[redacted] [redacted]");
}

TEST(SecretTest, SharedAcrossThreads) {
  Secret s("hunter2");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Capturing by value gives each thread its own copy, so copying and destroying run
    // concurrently.
    threads.emplace_back([s] {
      for (int j = 0; j < 1000; ++j) {
        Secret copy = s;
        ASSERT_EQ(copy.Reveal(), "hunter2");
      }
    });
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace
}  // namespace secret

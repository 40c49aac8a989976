/*
 * Pins down the exact texts that host and module exchange, since both sides must agree on them to
 * the byte. Tables feed the parsers valid, empty and malformed input and compare values as well as
 * error messages. The handshake line and the base64 form are compared with literal strings, and
 * the encoding is also decoded back.
 */
#include "sdk/serve/handshake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace serve {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(HandshakeTest, CookieIsComparedByteForByte) {
  EXPECT_EQ(kHandshake.MagicCookieKey, "QUORVANE_MODULE");
  EXPECT_EQ(kHandshake.MagicCookieValue.size(), 23u);
  EXPECT_EQ(kHandshake.ProtocolVersion, 1u);
  std::string cookie(kHandshake.MagicCookieValue);
  EXPECT_TRUE(CookieMatches(kHandshake, cookie.c_str()));
  EXPECT_FALSE(CookieMatches(kHandshake, nullptr));
  EXPECT_FALSE(CookieMatches(kHandshake, ""));
  // One character short of the 23, so a prefix match would be caught here; the next check does the
  // same for a longer value.
  EXPECT_FALSE(CookieMatches(kHandshake, cookie.substr(0, 22).c_str()));
  EXPECT_FALSE(CookieMatches(kHandshake, (cookie + " ").c_str()));
  std::string upper = cookie;
  upper[0] = char(std::toupper(upper[0]));
  EXPECT_FALSE(CookieMatches(kHandshake, upper.c_str()));
}

TEST(HandshakeTest, ProtocolVersionsSkipWhatDoesNotParse) {
  struct Case {
    std::string text;
    std::vector<int64_t> versions;
    // The rejected entries in the order they appear, including empty ones and ones with a leading
    // space, which is not trimmed.
    std::vector<std::string> invalid;
  };
  // The 64-bit limits are accepted and one above the maximum is not. A rejected entry does not
  // stop the scan: "9223372036854775808,1" still yields 1.
  const Case cases[] = {
      {"", {}, {}},
      {"1", {1}, {}},
      {"2,x", {2}, {"x"}},
      {"1,2,3", {1, 2, 3}, {}},
      {"+4,-1", {4, -1}, {}},
      {"1,,2", {1, 2}, {""}},
      {" 1,1.5,0x2", {}, {" 1", "1.5", "0x2"}},
      // Any integer of 64 bits is a version; a longer one is no integer.
      {"99999999999,-4294967297", {99999999999, -4294967297}, {}},
      {"9223372036854775807,-9223372036854775808", {INT64_MAX, INT64_MIN}, {}},
      {"9223372036854775808,1", {1}, {"9223372036854775808"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> invalid;
    EXPECT_EQ(ParseProtocolVersions(c.text, &invalid), c.versions) << c.text;
    EXPECT_EQ(invalid, c.invalid) << c.text;
  }
}

TEST(HandshakeTest, PortRangeParsesOrFailsWithTheHostsMessages) {
  struct Case {
    const char* min;
    const char* max;
    int32_t want_min;
    int32_t want_max;
    // Empty when the case should succeed; the wanted bounds are compared only then.
    std::string error;
  };
  // An empty variable counts like an unset one, and equal bounds form a valid range of one port.
  // 4294967296 is 2^32, too large for the 32-bit bounds.
  const Case cases[] = {
      {nullptr, nullptr, 0, 0, ""},
      {"", "", 0, 0, ""},
      {"10000", "10010", 10000, 10010, ""},
      {"10000", "10000", 10000, 10000, ""},
      {nullptr, "5000", 0, 5000, ""},
      {"10000", nullptr, 0, 0, "PLUGIN_MIN_PORT value of 10000 is greater than PLUGIN_MAX_PORT value of 0"},
      {"20", "10", 0, 0, "PLUGIN_MIN_PORT value of 20 is greater than PLUGIN_MAX_PORT value of 10"},
      {"abc", "10", 0, 0, "couldn't get value from PLUGIN_MIN_PORT: parsing \"abc\": invalid syntax"},
      {"1", "ten", 0, 0, "couldn't get value from PLUGIN_MAX_PORT: parsing \"ten\": invalid syntax"},
      {"1", "4294967296", 0, 0, "couldn't get value from PLUGIN_MAX_PORT: parsing \"4294967296\": value out of range"},
  };
  for (const Case& c : cases) {
    // Starting from -1 shows that a successful parse really stores its zeros.
    PortRange range{-1, -1};
    base::Error err = ParsePortRange(c.min, c.max, &range);
    EXPECT_EQ(err.Text(), c.error) << (c.min ? c.min : "unset") << ".." << (c.max ? c.max : "unset");
    if (c.error.empty()) {
      EXPECT_EQ(range.min, c.want_min);
      EXPECT_EQ(range.max, c.want_max);
    }
  }
}

TEST(HandshakeTest, LineHasSixFieldsOrSevenWithMultiplexing) {
  HandshakeLine line;
  line.app_version = 1;
  line.address = "127.0.0.1:41234";
  // Without a certificate the sixth field is empty but its separator stays, so the line ends in
  // "|" before the line feed.
  EXPECT_EQ(FormatHandshakeLine(line), "1|1|tcp|127.0.0.1:41234|grpc|\n");
  line.server_cert = "MIIB";
  line.multiplex_field = true;
  EXPECT_EQ(FormatHandshakeLine(line), "1|1|tcp|127.0.0.1:41234|grpc|MIIB|true\n");
}

TEST(HandshakeTest, Base64WithoutPaddingRoundTrips) {
  // Lengths 0 to 4 cover every remainder of the 3-byte groups. The last case needs an explicit
  // length because it contains a zero byte, and its high bytes would expose sign extension.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg"},        {"fo", "Zm8"},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64NoPad(bytes), text);
    std::string back;
    ASSERT_TRUE(DecodeBase64NoPad(text, &back).ok()) << text;
    EXPECT_EQ(back, bytes);
  }
  std::string out;
  // Four characters pass the length check, so it is the "=" that is refused. "Z" fails on length,
  // and "-" belongs to the URL-safe alphabet, not the standard one.
  EXPECT_FALSE(DecodeBase64NoPad("Zg==", &out).ok());
  EXPECT_FALSE(DecodeBase64NoPad("Z", &out).ok());
  EXPECT_FALSE(DecodeBase64NoPad("Zm-v", &out).ok());
}

}  // namespace
}  // namespace serve

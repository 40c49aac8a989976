/*
 * Checks the parser against lines built by the module side's own formatter, so the two ends are
 * held to one format, and against handwritten lines for the short form and the refusals.
 */
#include "host/handshake.h"

#include <gtest/gtest.h>

#include "sdk/serve/handshake.h"

namespace host {
namespace {

TEST(ParseHandshakeLineTest, ReadsWhatTheModuleWrites) {
  serve::HandshakeLine line;
  line.app_version = 1;
  line.address = "127.0.0.1:41234";
  // The bytes 0x30 and 0x82 are not plain text as a pair, so the round trip shows that binary data
  // survives the encoding.
  line.server_cert = serve::Base64NoPad("\x30\x82 not really DER");
  line.multiplex_field = true;
  HandshakeReply reply;
  ASSERT_TRUE(ParseHandshakeLine(serve::FormatHandshakeLine(line), {1}, &reply).ok());
  EXPECT_EQ(reply.core_version, 1);
  EXPECT_EQ(reply.app_version, 1);
  EXPECT_EQ(reply.network, "tcp");
  EXPECT_EQ(reply.address, "127.0.0.1:41234");
  EXPECT_EQ(reply.transport, "grpc");
  EXPECT_EQ(reply.server_cert_der, "\x30\x82 not really DER");
  EXPECT_TRUE(reply.multiplex);

  // The trailing '|' makes the empty sixth field. Reusing the filled reply also shows that the
  // certificate and the multiplex flag are replaced, not kept.
  ASSERT_TRUE(ParseHandshakeLine("1|1|tcp|127.0.0.1:1|grpc|", {1}, &reply).ok());
  EXPECT_EQ(reply.server_cert_der, "");
  EXPECT_FALSE(reply.multiplex);
}

TEST(ParseHandshakeLineTest, RefusesWhatThisHostDoesNotSpeak) {
  // Each line but the first two has six fields and one bad value, so it gets past the count and
  // reaches the check it is meant for.
  const std::pair<std::string, std::string> cases[] = {
      {"", "unrecognized handshake line \"\": want 6 or 7 fields"},
      {"1|1|tcp|127.0.0.1:1|grpc", "unrecognized handshake line \"1|1|tcp|127.0.0.1:1|grpc\": want 6 or 7 fields"},
      {"2|1|tcp|127.0.0.1:1|grpc|", "handshake: incompatible core version 2, this host speaks 1"},
      {"x|1|tcp|127.0.0.1:1|grpc|", "handshake: core version \"x\" is not a number"},
      {"1|3|tcp|127.0.0.1:1|grpc|", "handshake: the module speaks protocol version 3, which this host does not accept"},
      {"1|1|unix|/tmp/sock|grpc|", "handshake: unsupported network \"unix\""},
      {"1|1|tcp|127.0.0.1:1|netrpc|", "handshake: unsupported transport \"netrpc\""},
      {"1|1|tcp|127.0.0.1:1|grpc|not*base64", "handshake: server certificate: base64: illegal character \"*\""},
  };
  for (const auto& [line, message] : cases) {
    HandshakeReply reply;
    EXPECT_EQ(ParseHandshakeLine(line, {1}, &reply).Text(), message) << line;
  }
}

}  // namespace
}  // namespace host

// The handshake that a host and every module agree on: the environment
// variables through which the host starts a module, and the one line the
// module answers with on its standard output.
#ifndef TELDRIX_SDK_SERVE_HANDSHAKE_H_
#define TELDRIX_SDK_SERVE_HANDSHAKE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace serve {

// The settings shared with the host. The cookie proves that the process was
// started by a host rather than by hand; it is not a secret against anyone
// who can read this code, but the process never prints it.
struct Handshake {
  // The application protocol version of the plug-in set: the second field of
  // the handshake line.
  uint32_t ProtocolVersion;
  std::string_view MagicCookieKey;
  std::string_view MagicCookieValue;
};

// The one handshake of this kit; hosts built on the kit use it too.
extern const Handshake kHandshake;

// The core plug-in protocol version: the first field of the handshake line.
inline constexpr int kCoreProtocolVersion = 1;

// Environment variables of the handshake.
inline constexpr std::string_view kEnvProtocolVersions = "PLUGIN_PROTOCOL_VERSIONS";
inline constexpr std::string_view kEnvMinPort = "PLUGIN_MIN_PORT";
inline constexpr std::string_view kEnvMaxPort = "PLUGIN_MAX_PORT";
inline constexpr std::string_view kEnvClientCert = "PLUGIN_CLIENT_CERT";
inline constexpr std::string_view kEnvMultiplexGRPC = "PLUGIN_MULTIPLEX_GRPC";

// What a module writes to standard error, before exiting with status 1, when
// it was not started by a host.
extern const std::string_view kNotAPluginMessage;

// True when `value` (the cookie variable's value; null when unset) is exactly
// the cookie, byte for byte.
bool CookieMatches(const Handshake& handshake, const char* value);

// The host's acceptable application protocol versions, decimal integers
// separated by ","; an empty text lists none. Entries that are not integers
// of 64 bits are skipped and appended to `invalid` (when given).
std::vector<int64_t> ParseProtocolVersions(std::string_view text, std::vector<std::string>* invalid);

// The loopback ports to try, both bounds inclusive. An unset variable (null)
// counts as 0; a bound that does not parse, or a maximum below the minimum,
// fails with the message the host expects.
struct PortRange {
  int32_t min = 0;
  int32_t max = 0;
};
base::Error ParsePortRange(const char* min_text, const char* max_text, PortRange* range);

// The fields of the handshake line.
struct HandshakeLine {
  int core_version = kCoreProtocolVersion;
  int app_version = 0;
  std::string network = "tcp";
  std::string address;  // host:port
  std::string transport = "grpc";
  std::string server_cert;       // base64 DER without padding; empty without TLS
  bool multiplex_field = false;  // adds a seventh field reading true
};

// The line as written, ending in a line feed:
// 1|1|tcp|127.0.0.1:41234|grpc|<cert>[|true]\n
std::string FormatHandshakeLine(const HandshakeLine& line);

// Standard base64 without padding, as the certificate travels in the line.
std::string Base64NoPad(std::string_view bytes);
// The inverse; fails on characters outside the standard alphabet.
base::Error DecodeBase64NoPad(std::string_view text, std::string* bytes);

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_HANDSHAKE_H_

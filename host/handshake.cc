/*
 * Splits a module's one-line answer at each '|' and checks the fields from left to right, so the
 * first one that fails decides the error text. The values gather in a local reply that reaches the
 * caller only after the last check, so a failed parse leaves the caller's reply as it was.
 */
#include "host/handshake.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/format.h"
#include "sdk/serve/handshake.h"

namespace host {

namespace {

// Empty fields are kept: "a||" gives "a", "" and "", and an empty text gives one empty part rather
// than none. The parts are views into the text, so they must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The number must fill the whole field: "1x" fails because the scan stops before its end, and a
// value too large for an int fails through ec.
bool parseInt(std::string_view text, int* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

base::Error ParseHandshakeLine(std::string_view line, const std::vector<int>& accepted, HandshakeReply* reply) {
  std::string_view text = line;
  // The line feed goes first, so that a line ending in "\r\n" loses both characters.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::vector<std::string_view> fields = split(text, '|');
  if (fields.size() < 6 || fields.size() > 7) {
    return base::Errorf("unrecognized handshake line {}: want 6 or 7 fields", base::Quote(text));
  }
  HandshakeReply r;
  if (!parseInt(fields[0], &r.core_version)) {
    return base::Errorf("handshake: core version {} is not a number", base::Quote(fields[0]));
  }
  if (r.core_version != serve::kCoreProtocolVersion) {
    return base::Errorf("handshake: incompatible core version {}, this host speaks {}", r.core_version,
                        serve::kCoreProtocolVersion);
  }
  if (!parseInt(fields[1], &r.app_version)) {
    return base::Errorf("handshake: protocol version {} is not a number", base::Quote(fields[1]));
  }
  if (std::find(accepted.begin(), accepted.end(), r.app_version) == accepted.end()) {
    return base::Errorf("handshake: the module speaks protocol version {}, which this host does not accept",
                        r.app_version);
  }
  r.network = fields[2];
  if (r.network != "tcp") return base::Errorf("handshake: unsupported network {}", base::Quote(r.network));
  r.address = fields[3];
  if (r.address.empty()) return base::Error::New("handshake: empty address");
  r.transport = fields[4];
  if (r.transport != "grpc") return base::Errorf("handshake: unsupported transport {}", base::Quote(r.transport));
  // An empty certificate passes here; ModuleProcess::Start refuses it when TLS was asked for.
  if (!fields[5].empty()) {
    if (base::Error err = serve::DecodeBase64NoPad(fields[5], &r.server_cert_der)) {
      return base::Wrap("handshake: server certificate: ", err);
    }
  }
  // A missing seventh field, or any text but exactly "true", reads as false and is no error.
  r.multiplex = fields.size() == 7 && fields[6] == "true";
  *reply = std::move(r);
  return {};
}

}  // namespace host

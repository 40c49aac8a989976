/*
 * Reads what the host passes to a module at start and writes the line the module answers with. The
 * cookie check, the version list and the port range take raw environment text, where null means an
 * unset variable, and the two numeric parsers share one strict integer parser. The answer line
 * joins its fields with "|", and the base64 pair carries the certificate in it as text. Parsers
 * that return an error leave their output untouched when they fail.
 */
#include "sdk/serve/handshake.h"

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "base/format.h"

namespace serve {

const Handshake kHandshake = {
    .ProtocolVersion = 1,
    .MagicCookieKey = "QUORVANE_MODULE",
    .MagicCookieValue = "quorvane-module-v1-3f9c",
};

const std::string_view kNotAPluginMessage =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

bool CookieMatches(const Handshake& handshake, const char* value) {
  // A string_view must not be built from null, so an unset variable is compared as empty text.
  std::string_view got = value == nullptr ? std::string_view() : std::string_view(value);
  return got == handshake.MagicCookieValue;
}

namespace {

// Parses a decimal integer with an optional sign, the whole text and nothing
// else, into `out`, an integer type; the error says why not.
template <typename Int>
base::Error parseInt(std::string_view text, Int* out) {
  std::string_view digits = text;
  // from_chars takes a leading minus but no plus, so the plus is dropped here. That alone would
  // let "+-1" pass as -1, which the sign check below rejects.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  Int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Syntax is judged before range. On overflow from_chars still moves past all the digits, so for
  // 32 bits "4294967296" gets through to the range error, while "4294967296x" stops short of the
  // end and is a syntax error.
  if (digits.empty() || (digits.front() == '-' && text.front() == '+') || end != digits.data() + digits.size() ||
      ec == std::errc::invalid_argument) {
    return base::Errorf("parsing {}: invalid syntax", base::Quote(text));
  }
  if (ec == std::errc::result_out_of_range) {
    return base::Errorf("parsing {}: value out of range", base::Quote(text));
  }
  *out = value;
  return {};
}

}  // namespace

std::vector<int64_t> ParseProtocolVersions(std::string_view text, std::vector<std::string>* invalid) {
  std::vector<int64_t> versions;
  // Without this return the loop would see one empty entry and report it as invalid.
  if (text.empty()) return versions;
  while (true) {
    size_t comma = text.find(',');
    // With no comma left, the npos count takes the whole rest. "1,,2" yields "1", "" and "2", the
    // middle one being invalid.
    std::string_view entry = text.substr(0, comma);
    // A version is any integer the host can write, not only one of the
    // port's size.
    int64_t version = 0;
    if (parseInt(entry, &version).ok()) {
      versions.push_back(version);
    } else if (invalid != nullptr) {
      invalid->emplace_back(entry);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return versions;
}

base::Error ParsePortRange(const char* min_text, const char* max_text, PortRange* range) {
  PortRange parsed;
  if (min_text != nullptr && *min_text != '\0') {
    if (base::Error err = parseInt(min_text, &parsed.min)) {
      return base::Wrapf(err, "couldn't get value from {}: ", kEnvMinPort);
    }
  }
  if (max_text != nullptr && *max_text != '\0') {
    if (base::Error err = parseInt(max_text, &parsed.max)) {
      return base::Wrapf(err, "couldn't get value from {}: ", kEnvMaxPort);
    }
  }
  // Runs after the defaults apply, so a minimum of 10000 with no maximum is compared with 0 and
  // fails.
  if (parsed.max < parsed.min) {
    return base::Errorf("{} value of {} is greater than {} value of {}", kEnvMinPort, parsed.min, kEnvMaxPort,
                        parsed.max);
  }
  *range = parsed;
  return {};
}

std::string FormatHandshakeLine(const HandshakeLine& line) {
  std::string out = fmt::format("{}|{}|{}|{}|{}|{}", line.core_version, line.app_version, line.network, line.address,
                                line.transport, line.server_cert);
  if (line.multiplex_field) out += "|true";
  out += '\n';
  return out;
}

namespace {
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string Base64NoPad(std::string_view bytes) {
  std::string out;
  // The exact output length, rounded up: 1 byte gives 2 characters, 2 give 3 and 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The uint8_t casts keep bytes from 0x80 up from being sign-extended over their neighbours.
    // "foo" becomes 0x666F6F, whose 6-bit groups 25, 38, 61 and 47 read "Zm9v".
    uint32_t n =
        uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint32_t(uint8_t(bytes[i + 2]));
    out += kBase64Alphabet[n >> 18 & 63];
    out += kBase64Alphabet[n >> 12 & 63];
    out += kBase64Alphabet[n >> 6 & 63];
    out += kBase64Alphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One leftover byte fills two characters and two fill three; the missing low bits are zero, so
    // "f" gives "Zg".
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kBase64Alphabet[n >> 18 & 63];
    out += kBase64Alphabet[n >> 12 & 63];
    if (rest == 2) out += kBase64Alphabet[n >> 6 & 63];
  }
  return out;
}

base::Error DecodeBase64NoPad(std::string_view text, std::string* bytes) {
  // A last group of one character holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return base::Error::New("base64: truncated input");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    // strchr also finds the terminator of the alphabet, so a zero byte has to be ruled out first.
    const char* pos = c == '\0' ? nullptr : std::strchr(kBase64Alphabet, c);
    if (pos == nullptr) return base::Errorf("base64: illegal character {}", base::Quote(std::string(1, c)));
    // At most 6 bits are pending before each step, so older bits may shift out of the unsigned
    // accumulator without loss.
    acc = acc << 6 | uint32_t(pos - kBase64Alphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char(acc >> bits & 0xff);
    }
  }
  *bytes = std::move(out);
  return {};
}

}  // namespace serve

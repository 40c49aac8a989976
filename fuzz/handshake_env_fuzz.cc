// The environment through which the host starts a module: the cookie, the
// host's protocol versions, the port range and the host's client
// certificate. Every version entry is either read or reported, in order; a
// port range that reads is ordered and matches the numbers as written, one
// that does not leaves the range as it was; the certificate pool read from
// a pool reads the same again.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "sdk/serve/cert.h"
#include "sdk/serve/handshake.h"

namespace {

// An independent reading of a decimal integer with an optional sign within
// [lo, hi]; nullopt for anything else.
std::optional<int64_t> decimalIn(std::string_view s, int64_t lo, int64_t hi) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  __int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = std::min<__int128>(v * 10 + (c - '0'), __int128(1) << 70);
  }
  if (neg) v = -v;
  if (v < lo || v > hi) return std::nullopt;
  return int64_t(v);
}

std::optional<int32_t> decimal(std::string_view s) {
  std::optional<int64_t> v = decimalIn(s, INT32_MIN, INT32_MAX);
  if (!v) return std::nullopt;
  return int32_t(*v);
}

void checkVersions(const std::string& text) {
  std::vector<std::string> invalid;
  std::vector<int64_t> versions = serve::ParseProtocolVersions(text, &invalid);
  if (text.empty()) {
    FUZZ_CHECK(versions.empty() && invalid.empty(), text);
    return;
  }
  size_t v = 0, bad = 0, start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view entry =
        std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (std::optional<int64_t> want = decimalIn(entry, INT64_MIN, INT64_MAX)) {
      FUZZ_CHECK(v < versions.size() && versions[v] == *want, std::string(entry));
      ++v;
    } else {
      FUZZ_CHECK(bad < invalid.size() && invalid[bad] == entry, std::string(entry));
      ++bad;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  FUZZ_CHECK(v == versions.size() && bad == invalid.size(), text);
}

void checkPorts(const char* min_text, const char* max_text) {
  serve::PortRange range{-7, -7};
  base::Error err = serve::ParsePortRange(min_text, max_text, &range);
  auto bound = [](const char* t) -> std::optional<int32_t> {
    if (t == nullptr || *t == '\0') return 0;
    return decimal(t);
  };
  std::optional<int32_t> lo = bound(min_text), hi = bound(max_text);
  if (err) {
    FUZZ_CHECK(range.min == -7 && range.max == -7, err.Text());
    FUZZ_CHECK(!lo || !hi || *hi < *lo, err.Text());
    const std::string& t = err.Text();
    FUZZ_CHECK(t.starts_with("couldn't get value from PLUGIN_MIN_PORT: ") ||
                   t.starts_with("couldn't get value from PLUGIN_MAX_PORT: ") ||
                   t.starts_with("PLUGIN_MIN_PORT value of "),
               t);
    return;
  }
  FUZZ_CHECK(lo && hi && range.min == *lo && range.max == *hi && range.min <= range.max,
             std::to_string(range.min) + ".." + std::to_string(range.max));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string cookie = in.ConsumeRandomLengthString(32);
  std::string versions = in.ConsumeRandomLengthString(64);
  std::string min_port = in.ConsumeRandomLengthString(16);
  std::string max_port = in.ConsumeRandomLengthString(16);
  const bool min_set = in.ConsumeBool(), max_set = in.ConsumeBool();
  std::string cert = in.ConsumeRemainingBytesAsString();

  FUZZ_CHECK(serve::CookieMatches(serve::kHandshake, cookie.c_str()) ==
                 (std::string_view(cookie.c_str()) == serve::kHandshake.MagicCookieValue),
             cookie);
  FUZZ_CHECK(!serve::CookieMatches(serve::kHandshake, nullptr));
  checkVersions(versions);
  // Environment variables end at their first NUL, as c_str() does here.
  checkPorts(min_set ? min_port.c_str() : nullptr, max_set ? max_port.c_str() : nullptr);

  std::string pool;
  int n = serve::ParseCertificatePool(cert, &pool);
  FUZZ_CHECK(n >= 0 && (n == 0) == pool.empty(), std::to_string(n));
  if (n > 0) {
    std::string again;
    FUZZ_CHECK(serve::ParseCertificatePool(pool, &again) == n && again == pool, pool);
  }
  return 0;
}

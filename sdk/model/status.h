// The health of an entity and the importance of an event.
#ifndef TELDRIX_SDK_MODEL_STATUS_H_
#define TELDRIX_SDK_MODEL_STATUS_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace model {

// Ordered by code: a higher code is worse, and unknown counts as better than
// ok (an entity nobody has judged yet alarms nobody).
enum StatusLevel : uint8_t {
  StatusUnknown = 0,
  StatusOK = 1,
  StatusWarn = 2,
  StatusCrit = 3,
  StatusDown = 4,
};

enum Severity : uint8_t {
  SevDebug = 0,
  SevInfo = 1,
  SevWarn = 2,
  SevError = 3,
  SevCritical = 4,
};

// "unknown", "ok", "warn", "crit", "down"; "status(N)" for any other code.
std::string String(StatusLevel s);
// "debug", "info", "warn", "error", "critical"; "severity(N)" otherwise.
std::string String(Severity s);

// True when `s` is worse than `t`.
constexpr bool Worse(StatusLevel s, StatusLevel t) { return s > t; }

struct Status {
  StatusLevel Level = StatusUnknown;
  std::string Reason;  // why the level is what it is; may be empty

  friend bool operator==(const Status&, const Status&) = default;
};

std::ostream& operator<<(std::ostream& os, StatusLevel s);
std::ostream& operator<<(std::ostream& os, Severity s);

}  // namespace model

template <>
struct fmt::formatter<model::StatusLevel> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(model::StatusLevel s, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(model::String(s), ctx);
  }
};

template <>
struct fmt::formatter<model::Severity> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(model::Severity s, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(model::String(s), ctx);
  }
};

#endif  // TELDRIX_SDK_MODEL_STATUS_H_

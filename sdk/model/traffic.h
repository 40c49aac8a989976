// Traffic: the load on an edge, a rate counted in one of a few units.
#ifndef TELDRIX_SDK_MODEL_TRAFFIC_H_
#define TELDRIX_SDK_MODEL_TRAFFIC_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"

namespace model {

enum TrafficUnit : uint8_t {
  TrafficNone = 0,  // no traffic reported
  TrafficRequests = 1,
  TrafficBytes = 2,
  TrafficMessages = 3,
};

// "" for TrafficNone, "requests", "bytes", "messages"; "unit(N)" otherwise.
std::string String(TrafficUnit u);

// The unit named exactly `s` (not the empty text). Fails with "unknown
// traffic unit %q (want one of %q)".
base::Error ParseTrafficUnit(std::string_view s, TrafficUnit* unit);

// The text form of a unit, for records encoded as text; never fails.
std::string MarshalText(TrafficUnit u);
// Reads a unit from its text form; on failure *unit becomes TrafficNone.
base::Error UnmarshalText(std::string_view b, TrafficUnit* unit);

// The zero Traffic stands for an edge without reported traffic.
struct Traffic {
  double Rate = 0;
  TrafficUnit Unit = TrafficNone;

  bool Known() const { return Unit != TrafficNone; }
  // The zero Traffic passes; otherwise the unit must be one of the three and
  // the rate a finite number at least 0. Failures wrap errInvalid.
  base::Error Validate() const;

  // Rates compare as doubles, so a NaN rate is never equal.
  friend bool operator==(const Traffic&, const Traffic&) = default;
};

std::ostream& operator<<(std::ostream& os, TrafficUnit u);

}  // namespace model

template <>
struct fmt::formatter<model::TrafficUnit> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(model::TrafficUnit u, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(model::String(u), ctx);
  }
};

#endif  // TELDRIX_SDK_MODEL_TRAFFIC_H_

// The aggregation a series query asks for.
#ifndef TELDRIX_SDK_DATA_AGGREGATION_H_
#define TELDRIX_SDK_DATA_AGGREGATION_H_

#include <cstdint>
#include <ostream>
#include <string>

#include <fmt/format.h>

namespace data {

// An 8-bit code; the protocol may carry codes beyond the named ones, so any
// value of the underlying type is a legal Aggregation.
enum Aggregation : uint8_t {
  AggNone = 0,
  AggAvg = 1,
  AggMax = 2,
  AggMin = 3,
  AggSum = 4,
  AggP95 = 5,
};

// The lowercase name ("none", "avg", "max", "min", "sum", "p95"); any other
// code prints as Aggregation(7).
std::string String(Aggregation a);

inline std::ostream& operator<<(std::ostream& os, Aggregation a) { return os << String(a); }

}  // namespace data

template <>
struct fmt::formatter<data::Aggregation> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(data::Aggregation a, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(data::String(a), ctx);
  }
};

#endif  // TELDRIX_SDK_DATA_AGGREGATION_H_

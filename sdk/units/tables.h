// The tables behind units::Parse: unit families, suffixes and the display
// scales of the physical units.
#ifndef TELDRIX_SDK_UNITS_TABLES_H_
#define TELDRIX_SDK_UNITS_TABLES_H_

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "sdk/model/unit.h"

namespace units::internal {

// Units whose suffixes are interchangeable.
enum family : uint8_t {
  anyFamily = 0,  // no constraint: any suffix is accepted
  bytesFamily = 1,
  bitsFamily = 2,
  secondsFamily = 3,
  countFamily = 4,
  percentFamily = 5,
  firstPhysical = 6,  // one per physical unit, in the order of physicalUnits
};

// The physical units, in family order.
inline constexpr std::array<std::string_view, 11> physicalUnits = {
    "celsius",
    "watts",
    "watt_hours",
    "volts",
    "amperes",
    "hertz",
    "lux",
    "pascals",
    "parts_per_million",
    "micrograms_per_cubic_metre",
    "decibel_milliwatts",
};

// A suffix text with its family and factor: "KiB" = bytes × 1024.
struct suffix {
  std::string_view text;
  family fam = anyFamily;
  double factor = 1;
};

// One step of a display scale: " kW" = 1e3.
struct prefix {
  double factor = 1;
  std::string_view suffix;  // with one leading space
};

// The display scale of one scaled physical unit.
struct scale {
  std::string_view unit;
  std::span<const prefix> prefixes;
  size_t base = 0;  // the position of the prefix whose factor is 1
};

// The one display suffix of an unscaled physical unit.
struct unscaledUnit {
  std::string_view unit;
  std::string_view suffix;  // with one leading space
};

// The tables are constant data, complete before any code runs, so that a
// quantity read from another file's static initialiser sees every suffix.
//
// Every suffix text to its family and factor: the fixed suffixes ("KiB",
// "ms", "k", "%", ...) and those of the physical units ("kW", "°C", ...).
std::span<const suffix> suffixes();
// The scales of the scaled physical units.
std::span<const scale> scales();
// The unscaled physical units.
std::span<const unscaledUnit> unscaled();

// The suffix named `text`, or null.
const suffix* findSuffix(std::string_view text);

// The family of `u`, and in *rate whether "/s" is allowed after a suffix.
family familyOf(const model::Unit& u, bool* rate);

// Scales `n` by the suffix `text` for the unit `u`; false when the suffix
// does not exist or does not belong to the unit.
bool applySuffix(double n, std::string_view text, const model::Unit& u, double* out);

// Reads the whole of `s` as a double: decimal, hexadecimal with a 'p'
// exponent, inf, infinity or nan in any case; no white space; out of range
// does not count.
bool parseFloat(std::string_view s, double* out);

}  // namespace units::internal

#endif  // TELDRIX_SDK_UNITS_TABLES_H_

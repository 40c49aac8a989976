// The tables behind units::Parse: unit families, suffixes and the display
// scales of the physical units.
#ifndef TELDRIX_SDK_UNITS_TABLES_H_
#define TELDRIX_SDK_UNITS_TABLES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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
extern const std::vector<std::string_view> physicalUnits;

struct suffix {
  family fam = anyFamily;
  double factor = 1;
};

// One step of a display scale: " kW" = 1e3.
struct prefix {
  double factor = 1;
  std::string suffix;  // with one leading space
};

struct scale {
  std::vector<prefix> prefixes;
  size_t base = 0;  // the position of the prefix whose factor is 1
};

// Every suffix text to its family and factor: the fixed suffixes ("KiB",
// "ms", "k", "%", ...) and those of the physical units ("kW", "°C", ...).
const std::map<std::string, suffix, std::less<>>& suffixes();
// The scales of the scaled physical units, by unit name.
const std::map<std::string, scale, std::less<>>& scales();
// The one display suffix of each unscaled physical unit, by unit name.
const std::map<std::string, std::string, std::less<>>& unscaled();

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

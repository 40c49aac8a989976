// Quantities as people write them in filters: '5GiB', '250ms', '10Mbit/s',
// '2kW', '50%', read as a number in the base unit of a model::Unit so that
// they compare with stored numbers.
#ifndef TELDRIX_SDK_UNITS_UNITS_H_
#define TELDRIX_SDK_UNITS_UNITS_H_

#include <string_view>

#include "sdk/model/unit.h"

namespace units {

// Reads `s` as a quantity in the base unit of `u` and stores it in *value.
// A plain number is read whatever the unit. Otherwise the number must be
// followed directly (no space) by a suffix that belongs to the unit's family
// ("KiB" for bytes, "ms" for seconds, "kW" for watts, ...); "/s" after the
// suffix is accepted only by rate units, and the empty unit accepts every
// suffix. A percentage read for "ratio" is divided by 100. Returns false, with
// *value 0, when `s` is not a quantity for `u`.
bool Parse(std::string_view s, const model::Unit& u, double* value);

}  // namespace units

#endif  // TELDRIX_SDK_UNITS_UNITS_H_

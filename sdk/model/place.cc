/*
 * Checks that a place is consistent: one not marked known must have zero coordinates and
 * FromModule, and one marked known must lie within the coordinate limits.
 */
#include "sdk/model/place.h"

#include <fmt/format.h>

#include "sdk/model/errors.h"
#include "base/format.h"

namespace model {

namespace {

base::Error placeError(std::string rest) { return internal::wrapSentinel(internal::errInvalid, " place: " + rest); }

std::string coordinates(float lat, float lon) { return base::FormatNumber(lat) + ", " + base::FormatNumber(lon); }

bool within(float v, float limit) { return v >= -limit && v <= limit; }  // false for NaN

}  // namespace

base::Error Place::Validate() const {
  // A NaN coordinate compares unequal to 0, so it counts as set.
  if (!Known && (Lat != 0 || Lon != 0 || From != FromModule)) {
    return placeError(coordinates(Lat, Lon) + " is not marked known");
  }
  // A source added after FromMembership is refused until this bound moves.
  if (From > FromMembership) {
    return placeError(fmt::format("unknown source {}", static_cast<unsigned>(From)));
  }
  // The limits themselves are allowed: latitude 90 passes, 91 fails.
  if (Known && !(within(Lat, 90) && within(Lon, 180))) {
    return placeError(coordinates(Lat, Lon) + " is not on Earth");
  }
  return {};
}

}  // namespace model

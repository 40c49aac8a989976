// Place: the geographic position of an entity.
#ifndef TELDRIX_SDK_MODEL_PLACE_H_
#define TELDRIX_SDK_MODEL_PLACE_H_

#include <cstdint>

#include "base/error.h"

namespace model {

// Where a position comes from.
enum PlaceSource : uint8_t {
  FromModule = 0,      // the reporting module
  FromConfig = 1,      // configuration
  FromMembership = 2,  // membership of a group that has a position
};

// The zero Place stands for an entity without a position.
struct Place {
  float Lat = 0;  // degrees
  float Lon = 0;  // degrees
  bool Known = false;
  PlaceSource From = FromModule;

  // A position must be marked known to hold coordinates, come from a known
  // source and lie on Earth (-90..90, -180..180). Failures wrap errInvalid.
  base::Error Validate() const;

  friend bool operator==(const Place&, const Place&) = default;
};

}  // namespace model

#endif  // TELDRIX_SDK_MODEL_PLACE_H_

// The module's health record, which the host reads with its health call.
#ifndef TELDRIX_SDK_DATA_HEALTH_H_
#define TELDRIX_SDK_DATA_HEALTH_H_

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/time.h"

namespace data {

// The zero record (connected, no error, no note) is what a module reports
// before it has anything to say.
struct Health {
  bool Disconnected = false;  // the module has lost its data source
  base::Error Err;            // the last failure; its text goes to the host
  std::string Note;           // a short remark on the module's state
  base::Duration Pace{0};     // reported to the host unchanged
  uint64_t Catalogue = 0;     // reported to the host unchanged
};

}  // namespace data

#endif  // TELDRIX_SDK_DATA_HEALTH_H_

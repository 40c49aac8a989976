// Versions of the module service protocol.
#ifndef TELDRIX_SDK_WIRE_VERSION_H_
#define TELDRIX_SDK_WIRE_VERSION_H_

#include <cstdint>

namespace wire {

struct Version {
  uint32_t Major = 0;
  uint32_t Minor = 0;

  friend bool operator==(const Version&, const Version&) = default;
};

// The version of the protocol this code speaks; every InfoResponse reports
// it.
inline constexpr Version Protocol{1, 7};

}  // namespace wire

#endif  // TELDRIX_SDK_WIRE_VERSION_H_

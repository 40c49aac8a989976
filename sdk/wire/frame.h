// Encoders for the calls that need nothing but the module contract: Info and
// Health.
#ifndef TELDRIX_SDK_WIRE_FRAME_H_
#define TELDRIX_SDK_WIRE_FRAME_H_

#include <string>
#include <vector>

#include "sdk/data/health.h"
#include "sdk/module/info.h"
#include "sdk/proto/modulev1.h"
#include "sdk/wire/version.h"

namespace wire {

modulev1::Version EncodeVersion(const Version& v);

// The module's information with Protocol as the module's protocol version
// and the capability words in the given order.
modulev1::InfoResponse EncodeInfo(const module::Info& info, const std::vector<std::string>& capabilities);

// All five fields of the record; `error` is present only when the record
// holds an error.
modulev1::HealthResponse EncodeHealth(const data::Health& health);

}  // namespace wire

#endif  // TELDRIX_SDK_WIRE_FRAME_H_

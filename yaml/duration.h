// Durations in duration notation: a possibly signed sequence of decimal
// numbers, each with an optional fraction and a unit, such as 30s, 1m30s,
// 1.5h, 500ms or -2h45m. Units: ns, us (or µs), ms, s, m, h. The lone "0"
// needs no unit. This is the notation of Go's time.ParseDuration, with the
// same rounding and range (about ±292 years).
#ifndef TELDRIX_YAML_DURATION_H_
#define TELDRIX_YAML_DURATION_H_

#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace yaml {

// Parses `text`; on failure the error says why in a few words ("a duration
// needs a unit ...") without repeating the text.
base::Error ParseDuration(std::string_view text, base::Duration* out);

}  // namespace yaml

#endif  // TELDRIX_YAML_DURATION_H_

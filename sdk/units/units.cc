#include "sdk/units/units.h"

namespace units {
bool Parse(std::string_view, const model::Unit&, double* value) {
  *value = 0;
  return false;
}
}  // namespace units

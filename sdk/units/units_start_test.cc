// A quantity read while the program starts, from a file other than the
// tables' own: the linker may run this file's initialisers first.
#include "sdk/model/unit.h"
#include "sdk/units/units.h"

namespace units {

double wattsReadAtStart = 0;
bool wattsReadAtStartOk = [] { return Parse("2kW", model::Unit("watts"), &wattsReadAtStart); }();

}  // namespace units

// Unit: the name of a unit of measure that a number may carry.
//
// The valid names form a fixed table whose positions never change, because
// values store the position, not the name:
//
//    0 ""                  7 "seconds"       14 "amperes"
//    1 "bytes"             8 "count"         15 "hertz"
//    2 "bytes_per_second"  9 "per_second"    16 "lux"
//    3 "bits"             10 "celsius"       17 "pascals"
//    4 "bits_per_second"  11 "watts"         18 "parts_per_million"
//    5 "percent"          12 "watt_hours"    19 "micrograms_per_cubic_metre"
//    6 "ratio"            13 "volts"         20 "decibel_milliwatts"
#ifndef TELDRIX_SDK_MODEL_UNIT_H_
#define TELDRIX_SDK_MODEL_UNIT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "sdk/model/strong_text.h"

namespace model {

class Unit : public internal::StrongText<Unit> {
 public:
  using StrongText::StrongText;

  static constexpr size_t kCount = 21;

  // The table entry at `index`; the empty unit for an index past the table.
  static const Unit& FromIndex(size_t index);
  // The name at `index` without building a Unit; "" past the table.
  static std::string_view NameAt(size_t index);

  // The position of this unit in the table, or -1 for an unknown name.
  // Quickest for a copy of a table entry (FromIndex).
  int Index() const;

  // Fails with "unknown unit %q (want one of %q)" for a name outside the
  // table; the empty unit is valid.
  base::Error Validate() const;
};

}  // namespace model

template <>
struct std::hash<model::Unit> : model::internal::StrongTextHash<model::Unit> {};

#endif  // TELDRIX_SDK_MODEL_UNIT_H_

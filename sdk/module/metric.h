// One entry of a module's metric catalogue.
#ifndef TELDRIX_SDK_MODULE_METRIC_H_
#define TELDRIX_SDK_MODULE_METRIC_H_

#include <string>
#include <vector>

#include "sdk/model/unit.h"
#include "sdk/model/vocab.h"

namespace module {

struct Metric {
  std::string Name;                // such as "kafka.messages_in"
  model::Unit Unit;                // of the values, such as "per_second"
  std::string Description;         // what the figure measures
  std::vector<model::Kind> Kinds;  // kinds of the entities that carry it
  // Where the module takes the figure from, in its data source's own terms
  // (such as "ListOffsets latest").
  std::string Native;
  bool Extra = false;   // carried to the host unchanged
  bool Joined = false;  // carried to the host unchanged

  friend bool operator==(const Metric&, const Metric&) = default;
};

}  // namespace module

#endif  // TELDRIX_SDK_MODULE_METRIC_H_

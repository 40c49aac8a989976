/*
 * Turns an aggregation code into the text that both the stream operator and the fmt formatter
 * print.
 */
#include "sdk/data/aggregation.h"

namespace data {

std::string String(Aggregation a) {
  switch (a) {
    case AggNone: return "none";
    case AggAvg: return "avg";
    case AggMax: return "max";
    case AggMin: return "min";
    case AggSum: return "sum";
    case AggP95: return "p95";
  }
  // Without the cast fmt would use the Aggregation formatter, which calls String again without
  // end.
  return fmt::format("Aggregation({})", static_cast<int>(a));
}

}  // namespace data

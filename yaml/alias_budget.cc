#include "yaml/alias_budget.h"

namespace yaml {

bool AliasBudget::Spend() {
  if (spent_) return false;
  ++values_;
  if (depth_ > 0) ++through_aliases_;
  // The allowance of yaml.v3: up to 99% of the values may come through
  // aliases in documents of up to 400,000 values, falling to 10% at
  // 4,000,000 values.
  constexpr double kLow = 400000, kHigh = 4000000;
  if (through_aliases_ <= 100 || values_ <= 1000) return true;
  double count = static_cast<double>(values_);
  double allowed = count <= kLow ? 0.99 : count >= kHigh ? 0.10 : 0.99 - 0.89 * (count - kLow) / (kHigh - kLow);
  if (static_cast<double>(through_aliases_) / count <= allowed) return true;
  spent_ = true;
  return false;
}

base::Error AliasBudget::Error(const Node& node) { return base::Errorf("line {}: {}", node.line, kMessage); }

}  // namespace yaml

#include "kafka/offset_fetches.h"

#include <algorithm>

namespace kafka {

offsetFetches planOffsetFetches(const std::vector<std::string>& ids, const std::map<std::string, int32_t>& coordinators,
                                size_t perRequest) {
  perRequest = std::max<size_t>(perRequest, 1);
  offsetFetches plan;
  std::map<int32_t, size_t> open;  // coordinator -> its batch being filled
  for (size_t i = 0; i < ids.size(); ++i) {
    auto known = coordinators.find(ids[i]);
    // A node ID is never negative: a negative one stands for "not known".
    if (known == coordinators.end() || known->second < 0) {
      plan.alone.push_back(i);
      continue;
    }
    auto it = open.find(known->second);
    if (it == open.end() || plan.batches[it->second].groups.size() >= perRequest) {
      plan.batches.push_back({known->second, {}});
      it = open.insert_or_assign(known->second, plan.batches.size() - 1).first;
    }
    plan.batches[it->second].groups.push_back(i);
  }
  return plan;
}

}  // namespace kafka

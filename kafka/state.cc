/*
 * Builds an unconnected state around the given source and options.
 */
#include "kafka/state.h"

#include <utility>

namespace kafka {

std::unique_ptr<state> newState(model::ModuleID src, std::shared_ptr<const options> opts) {
  auto s = std::make_unique<state>();
  s->src = std::move(src);
  s->opts = std::move(opts);
  // Zero would not do: it can be a real broker's ID.
  s->last.controller = -1;
  return s;
}

}  // namespace kafka

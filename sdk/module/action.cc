/*
 * Looks up request parameters with find, so asking for a missing name inserts nothing.
 */
#include "sdk/module/action.h"

namespace module {

std::string ActionRequest::Choice(std::string_view name) const {
  auto it = Params.find(std::string(name));
  return it == Params.end() ? std::string() : it->second;
}

}  // namespace module

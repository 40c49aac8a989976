// Files the module's factory under its kind before the process entry runs.
#include <memory>

#include "kafka/module.h"
#include "sdk/module/registry.h"

namespace kafka {
namespace {

const bool registered = [] {
  module::Register(kKind, [] { return std::make_unique<Module>(); });
  return true;
}();

}  // namespace
}  // namespace kafka

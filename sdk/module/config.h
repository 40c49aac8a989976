// The configuration the host gives a module instance.
#ifndef TELDRIX_SDK_MODULE_CONFIG_H_
#define TELDRIX_SDK_MODULE_CONFIG_H_

#include <string>

#include "yaml/node.h"

namespace module {

struct Config {
  // The instance name under which the host configured the module (a
  // model::ModuleID in text form).
  std::string Name;
  // Line of the module's block in the host's configuration file; modules
  // prefix their own validation errors with it.
  int Line = 0;
  // Root of the options tree; a node of kind yaml::kNoKind means that no
  // options were given.
  yaml::Node Options;
};

}  // namespace module

#endif  // TELDRIX_SDK_MODULE_CONFIG_H_

#include "fuzz/module_fixture.h"

#include "sdk/module/config.h"
#include "sdk/wire/host_side.h"

namespace fuzz {

modulev1::ConfigureRequest ConfigureRequestFor(const yaml::Node& root) {
  module::Config cfg;
  cfg.Name = "fuzz";
  cfg.Line = 7;
  cfg.Options = root;
  std::string bytes = wire::EncodeConfig(cfg).SerializeAsString();
  modulev1::ConfigureRequest req;
  req.ParseFromString(bytes);
  return req;
}

}  // namespace fuzz

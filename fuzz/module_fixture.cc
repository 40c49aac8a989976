/*
 * Wraps an options tree in a fixed config, serializes its encoded form and reports whether those
 * bytes parse back.
 */
#include "fuzz/module_fixture.h"

#include "sdk/module/config.h"
#include "sdk/wire/host_side.h"

namespace fuzz {

bool ConfigureRequestFor(const yaml::Node& root, modulev1::ConfigureRequest* req) {
  module::Config cfg;
  cfg.Name = "fuzz";
  cfg.Line = 7;
  cfg.Options = root;
  std::string bytes = wire::EncodeConfig(cfg).SerializeAsString();
  return req->ParseFromString(bytes);
}

}  // namespace fuzz

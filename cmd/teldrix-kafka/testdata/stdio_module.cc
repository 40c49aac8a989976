// A module executable for the end-to-end tests of the plug-in layer: served
// by the kit like teldrix-kafka, but its Health writes to the standard
// streams and then fails, and its Run streams nothing until the host ends
// it.
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "sdk/module/module.h"
#include "sdk/serve/serve.h"

namespace {

class stdioModule final : public module::Module {
 public:
  base::Error Configure(const base::Context&, module::Config) override { return {}; }

  data::Health Health() const override {
    // Both ways a module might print: the C library and the C++ streams.
    std::printf("printed by the module, ");
    std::cout << "after the handshake" << std::endl;
    throw std::runtime_error("health exploded");
  }

  module::Info Info() const override { return {"stdio-test", "1", "writes to its standard streams"}; }

  base::Error Run(const base::Context& ctx, module::Sink&) override {
    ctx.Wait();
    return {};
  }
};

}  // namespace

int main() {
  stdioModule m;
  serve::Main(m);
  return 0;
}

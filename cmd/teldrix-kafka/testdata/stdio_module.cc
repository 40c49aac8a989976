// A module executable for the end-to-end tests of the plug-in layer: served
// by the kit like teldrix-kafka, but its Health writes to the standard
// streams and then fails, and its Run says on standard error that it
// started and then streams nothing until the host ends it; with
// STDIO_TEST_MODULE_RUN=deaf it never returns at all, like a module stuck
// in a read that knows no context.
#include <cstdio>
#include <cstdlib>
#include <string_view>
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
    std::cerr << "run started" << std::endl;
    const char* mode = std::getenv("STDIO_TEST_MODULE_RUN");
    if (mode != nullptr && std::string_view(mode) == "deaf") {
      base::Context never = base::Background();
      never.Wait();
    }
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

#include <thread>

#include "sdk/serve/platform.h"
#include "sdk/serve/serve.h"
#include "sdk/serve/server.h"
#include "sdk/serve/watch.h"

namespace serve {

void Main(module::Module& m) {
  std::thread([] { watchParent(ParentProcessID, base::kSecond, [] { ExitNow(0); }); }).detach();

  PluginSet plugins = Plugins(NewServer(m));

  // The logger keeps writing where standard error pointed at the start, even
  // once standard error is redirected. It lives as long as the process:
  // threads of the serving side that never end (the stdio copiers, the
  // interrupt thread) log through it.
  // Held by a static pointer, so it is never destroyed under those threads
  // and stays reachable (no leak) when the process ends.
  int log_fd = DuplicateStandardError();
  static Logger* const logger = new Logger("serve", Level::kWarn, log_fd >= 0 ? log_fd : kStandardError);

  Serve(ServeConfig{kHandshake, std::move(plugins), DefaultGRPCServer, logger});
}

}  // namespace serve

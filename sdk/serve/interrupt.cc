/*
 * Catches interrupts first and, only if that succeeds, starts a detached thread that loops
 * forever, waiting for an interrupt and tracing it with a running count.
 */
#include "sdk/serve/interrupt.h"

#include <string>
#include <thread>

#include "sdk/serve/platform.h"

namespace serve {

void IgnoreInterrupts(Logger& log) {
  if (base::Error err = CatchInterrupts()) {
    log.Warn("could not catch the interrupt signal", {{"error", err.Text()}});
    return;
  }
  std::thread([&log] {
    for (uint64_t count = 1;; ++count) {
      WaitInterrupt();
      log.Trace("plugin received interrupt signal, ignoring", {{"count", std::to_string(count)}});
    }
  }).detach();
}

}  // namespace serve

// Keeps the console's interrupt (Ctrl+C, Ctrl+Break, SIGINT) from ending a
// plug-in process: the host, not the user at its console, decides when the
// module stops.
#ifndef TELDRIX_SDK_SERVE_INTERRUPT_H_
#define TELDRIX_SDK_SERVE_INTERRUPT_H_

#include "sdk/serve/log.h"

namespace serve {

// From now on every interrupt is received by a thread of its own, counted
// and logged at trace level as "plugin received interrupt signal, ignoring"
// with its count; nothing else happens. `log` must live as long as the
// process.
void IgnoreInterrupts(Logger& log);

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_INTERRUPT_H_

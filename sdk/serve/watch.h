// The parent watcher: a plug-in must not outlive the host that started it.
#ifndef TELDRIX_SDK_SERVE_WATCH_H_
#define TELDRIX_SDK_SERVE_WATCH_H_

#include <cstdint>
#include <functional>

#include "base/time.h"

namespace serve {

// Reads the parent process id once, then every `every` reads it again; at the
// first reading that differs, calls `gone` and returns. A non-positive
// `every` reads only once and returns. Blocks the calling thread meanwhile:
// run it on a thread of its own.
void watchParent(const std::function<int64_t()>& ppid, base::Duration every, const std::function<void()>& gone);

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_WATCH_H_

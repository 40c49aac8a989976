#include "sdk/serve/watch.h"

#include <chrono>
#include <thread>

namespace serve {

void watchParent(const std::function<int64_t()>& ppid, base::Duration every, const std::function<void()>& gone) {
  const int64_t first = ppid();
  if (every <= base::Duration::zero()) return;
  // A ticker: the readings keep their period however long a reading takes.
  auto next = std::chrono::steady_clock::now();
  while (true) {
    next += every;
    std::this_thread::sleep_until(next);
    if (ppid() != first) {
      gone();
      return;
    }
  }
}

}  // namespace serve

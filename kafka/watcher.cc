#include "kafka/watcher.h"

#include <utility>

#include "kafka/fold.h"
#include "kafka/plan.h"

namespace kafka {

std::unique_ptr<state> watcher::replace(std::unique_ptr<state> next) {
  ++configuration_;
  state_.swap(next);
  return next;
}

void watcher::connect(std::unique_ptr<admin> a) {
  admin_ = std::move(a);
  memory_ = readingMemory{};
}

base::Error watcher::read(const base::Context& ctx, poll* out, std::string* note) {
  std::shared_ptr<const options> opts;
  {
    std::lock_guard<std::mutex> lock(mu_);
    opts = state_->opts;
    planned_ = configuration_;
  }
  // The groups are planned against the state in force once they are
  // listed: a failed listing puts back those of its latest poll.
  auto planGroups = [&](poll& p) {
    std::lock_guard<std::mutex> lock(mu_);
    return kafka::planGroups(*state_, p, base::Time::Now());
  };
  reader r(*admin_, memory_);
  return r.read(ctx, *opts, planGroups, out, note);
}

void watcher::apply(poll p, base::Time at) {
  // Rare: a configuration came while reading. Its options decide what is
  // kept; what the previous ones left out stays out until the next reading.
  if (planned_ != configuration_) plan(*state_, p, at);
  state_->connected = true;
  fold(*state_, std::move(p), at);
}

}  // namespace kafka

// The one owner of what the module remembers of its cluster between cycles,
// and the steps of a cycle over it.
//
//   watcher w(mu);
//   { lock; old = w.replace(newState(src, opts)); }       // configuring
//   w.connect(std::move(admin));                          // a run's connection
//   poll p;
//   std::string note;
//   if (base::Error err = w.read(ctx, &p, &note)) ...;    // without the lock
//   { lock; w.apply(std::move(p), base::Time::Now()); }   // the fold
//   { lock; world(*w.current()); }                        // the world
//
// What it remembers has two lifetimes:
// - the state (kafka/state.h) belongs to the configuration: replace puts a
//   fresh one in place. It is only read or changed under the module's lock.
// - what readings remember (readingMemory, kafka/reader.h) belongs to the
//   connection: connect starts it afresh. Only the run's thread touches it,
//   and without the lock, so that a slow cluster never holds the lock up.
//
// A cycle runs in steps:
// 1. plan: under the lock, the options of the state in force; while
//    reading, the groups a failed listing lacks are put back and the limits
//    cut the topics and groups once (kafka/plan.h), before the offsets,
//    descriptions and committed offsets are asked for;
// 2. read: the requests (kafka/reader.h);
// 3. apply: the fold of the planned poll into the state (kafka/fold.h);
// 4. world: built from the state (kafka/world.h).
#ifndef TELDRIX_KAFKA_WATCHER_H_
#define TELDRIX_KAFKA_WATCHER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "kafka/admin.h"
#include "kafka/poll.h"
#include "kafka/reader.h"
#include "kafka/state.h"

namespace kafka {

class watcher {
 public:
  // `mu` is the module's lock, which guards the state; it outlives the
  // watcher.
  explicit watcher(std::mutex& mu) : mu_(mu) {}
  watcher(const watcher&) = delete;
  watcher& operator=(const watcher&) = delete;

  // Under the module's lock.

  // The state in force; null until the first configuration.
  state* current() const { return state_.get(); }
  // Puts `next` in place and returns the state it replaces, to be freed
  // after the lock is released (its series can be large). What readings
  // remember stays: it belongs to the connection.
  std::unique_ptr<state> replace(std::unique_ptr<state> next);
  // Marks the state connected and folds the poll that `read` returned,
  // taken at `at`. A state put in place while the poll was read is planned
  // against first, so that its options decide what it keeps.
  void apply(poll p, base::Time at);

  // On the run's thread, without the lock.

  // Reads through `a` from now on; what readings remember starts afresh.
  void connect(std::unique_ptr<admin> a);
  // Closes the connection (its client, connections and threads).
  void disconnect() { admin_.reset(); }
  bool connected() const { return admin_ != nullptr; }
  // Plans and reads one poll under the deadline of `ctx` (kafka/reader.h);
  // only after a successful connect, with a state in force. Returns the
  // metadata request's error unchanged.
  base::Error read(const base::Context& ctx, poll* out, std::string* note);

 private:
  std::mutex& mu_;
  std::unique_ptr<state> state_;  // guarded by mu_
  uint64_t configuration_ = 0;    // guarded by mu_: how many states were put in place

  // The run's alone.
  std::unique_ptr<admin> admin_;
  readingMemory memory_;
  uint64_t planned_ = 0;  // the configuration the latest reading was planned against
};

}  // namespace kafka

#endif  // TELDRIX_KAFKA_WATCHER_H_

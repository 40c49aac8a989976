// The modules of a host configuration file at work: each started, checked
// against its configured kind and configured, then its Run stream read on a
// thread of its own until the fleet is stopped. `run` and `serve` share it;
// what becomes of each change set is theirs.
//
//   host::Fleet fleet(options, [](const std::string& line) { std::puts(line.c_str()); });
//   if (!fleet.Start()) return fleet.Stop(false);
//   fleet.Run([&](host::Member& m, const host::Received& got) { ... });
//   while (!interrupted && !fleet.AllDone()) sleep ...;
//   return fleet.Stop(interrupted);
#ifndef TELDRIX_HOST_FLEET_H_
#define TELDRIX_HOST_FLEET_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/host_config.h"
#include "host/module_process.h"
#include "host/module_session.h"

namespace host {

struct FleetOptions {
  std::string config;  // the host configuration file
  std::string exeDir;  // where modules without a path are looked for
  bool tls = true;
  // Stop reading a module's stream after this many change sets; 0: read
  // until stopped.
  int cycles = 0;
  // Start a module whose process ended again, after a pause that doubles
  // from `firstPause` up to `longestPause` with each attempt (and starts
  // over once a module ran for `longestPause`).
  bool restart = false;
  base::Duration firstPause = base::kSecond;
  base::Duration longestPause = base::kMinute;
};

// One attempt to start a module again.
struct RestartAttempt {
  base::Time at;
  std::string reason;   // "its process ended (killed by signal 9)"
  std::string outcome;  // "running again (pid 1234)", or why it failed
};

// One started module. `entry` and `index` are fixed once Start returned;
// the rest is safe to use from any thread.
struct Member {
  ModuleEntry entry;
  size_t index = 0;               // its place in the configuration file
  std::atomic<int> received{0};   // change sets read so far
  std::atomic<bool> done{false};  // its Run stream has ended (and no new one runs yet)

  // The module's process: another one after each restart.
  std::shared_ptr<ModuleProcess> Process() const;
  // How the Run stream ended, in plain words; empty while it runs.
  std::string Ended() const;
  // The attempts to start it again so far, oldest first.
  std::vector<RestartAttempt> Restarts() const;
  // When the next attempt comes; zero when none waits.
  base::Time NextAttempt() const;

 private:
  friend class Fleet;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable wake_;  // a stop while waiting to start again
  std::shared_ptr<ModuleProcess> process_;
  std::shared_ptr<RunStream> stream_;
  grpc::Status end_;
  bool stopping_ = false;  // the fleet ended the stream itself
  std::vector<RestartAttempt> restarts_;
  base::Time next_;
};

class Fleet {
 public:
  // Progress lines for people ("local: kafka version 1, ...").
  using Say = std::function<void(const std::string&)>;
  // Called on the member's own thread with each whole change set.
  using OnChanges = std::function<void(Member&, const Received&)>;

  Fleet(FleetOptions options, Say say);
  ~Fleet();  // stops what still runs
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Loads the configuration, then starts, checks and configures each module
  // in turn, stopping at the first that fails. Problems go to standard error;
  // false when there was one.
  bool Start();
  // Opens every Run stream.
  void Run(OnChanges on_changes);
  // Whether every Run stream has ended.
  bool AllDone() const;
  // Ends the streams, then shuts the modules down. The exit status: 0 when
  // every module ran and stopped cleanly. `asked`: the user asked to stop,
  // so a stream cancelled by the host is no fault.
  int Stop(bool asked);

  const std::vector<std::unique_ptr<Member>>& members() const { return members_; }
  // Null when no module has that instance name.
  Member* Find(std::string_view name) const;

 private:
  // Starts, checks and configures the module of `entry`; `out` holds the
  // process once it started, whatever failed after.
  base::Error startOne(const ModuleEntry& entry, std::shared_ptr<ModuleProcess>* out);
  // A member's thread: reads its Run stream, and with `restart` starts the
  // module again when its process ended.
  void follow(Member& m, const OnChanges& on_changes);
  // Waits for the next attempt; false when the fleet stops first.
  bool pause(Member& m, base::Duration d);

  const FleetOptions options_;
  const Say say_;
  std::vector<std::unique_ptr<Member>> members_;
  bool failed_ = false;
  bool stopped_ = false;
};

// A call's failure in plain words, with gRPC's own status after it:
// "the module cannot be reached (unavailable: Socket closed)".
std::string StatusText(const grpc::Status& s);

}  // namespace host

#endif  // TELDRIX_HOST_FLEET_H_

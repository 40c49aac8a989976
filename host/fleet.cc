/*
 * Runs a set of module processes and turns their fate into one exit status. Start fills members_,
 * Run gives each member a stream and a thread in follow, and Stop cancels the streams, joins the
 * threads and only then shuts the processes down. While a thread runs, the member's mutex guards
 * its process, stream, end status and stopping flag, because follow replaces them on a restart
 * while other threads look at them. Run relies on a Start that succeeded, whereas Stop also copes
 * with members that never got a stream.
 */
#include "host/fleet.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "base/format.h"

namespace host {

// OK returns early without a number; codes not listed share a general phrase but keep their number
// and message. UNAVAILABLE with the message "Socket closed" gives "the module cannot be reached
// (status 14: Socket closed)".
std::string StatusText(const grpc::Status& s) {
  std::string words;
  switch (s.error_code()) {
    case grpc::StatusCode::OK: return "ok";
    case grpc::StatusCode::CANCELLED: words = "the call was cancelled"; break;
    case grpc::StatusCode::UNAVAILABLE: words = "the module cannot be reached"; break;
    case grpc::StatusCode::DEADLINE_EXCEEDED: words = "the module did not answer in time"; break;
    case grpc::StatusCode::UNIMPLEMENTED: words = "the module does not offer this call"; break;
    case grpc::StatusCode::INVALID_ARGUMENT: words = "the module refused the request"; break;
    case grpc::StatusCode::FAILED_PRECONDITION: words = "the module is not ready for this"; break;
    case grpc::StatusCode::UNAUTHENTICATED:
    case grpc::StatusCode::PERMISSION_DENIED: words = "the module refused the host's credentials"; break;
    case grpc::StatusCode::RESOURCE_EXHAUSTED: words = "the module is out of resources"; break;
    default: words = "the call failed"; break;
  }
  return fmt::format("{} (status {}: {})", words, int(s.error_code()), s.error_message());
}

// The caller gets its own reference, so the process object outlives a restart that replaces it
// meanwhile.
std::shared_ptr<ModuleProcess> Member::Process() const {
  std::lock_guard<std::mutex> lock(mu_);
  return process_;
}

std::string Member::Ended() const {
  // follow stores the end status before it sets done, so the status is in place once done reads
  // true.
  if (!done) return "";
  std::lock_guard<std::mutex> lock(mu_);
  return end_.ok() ? "the stream ended" : StatusText(end_);
}

std::vector<RestartAttempt> Member::Restarts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return restarts_;
}

base::Time Member::NextAttempt() const {
  std::lock_guard<std::mutex> lock(mu_);
  return next_;
}

Fleet::Fleet(FleetOptions options, Say say) : options_(std::move(options)), say_(std::move(say)) {}

Fleet::~Fleet() {
  // The threads must be joined before the members go: destroying a joinable std::thread terminates
  // the program.
  if (!stopped_) Stop(true);
}

base::Error Fleet::startOne(const ModuleEntry& entry, std::shared_ptr<ModuleProcess>* out) {
  StartOptions start;
  start.path = entry.path;
  start.tls = options_.tls;
  start.on_stderr = [](std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stderr); };
  std::unique_ptr<ModuleProcess> started;
  if (base::Error err = ModuleProcess::Start(start, &started)) return err;
  *out = std::move(started);
  ModuleProcess& p = **out;

  modulev1::InfoResponse info;
  if (grpc::Status s = p.Info(&info); !s.ok()) return base::Error::New("Info: " + StatusText(s));
  // Checked before Configure, so that options meant for one kind never reach a module of another.
  if (info.kind() != entry.kind) {
    return base::Errorf("{} serves the kind {}, not {}", entry.path, base::Quote(info.kind()), base::Quote(entry.kind));
  }
  std::vector<std::string> caps(info.capabilities().begin(), info.capabilities().end());
  say_(fmt::format("{}: {} version {}, protocol {}.{}, capabilities: {}; {} (pid {})", entry.name, info.kind(),
                   info.version(), info.module().major(), info.module().minor(),
                   caps.empty() ? "none" : fmt::format("{}", fmt::join(caps, ", ")), entry.path, p.pid()));
  if (grpc::Status s = Configure(p, entry); !s.ok()) {
    return base::Error::New("Configure: " + s.error_message());
  }
  return {};
}

bool Fleet::Start() {
  HostConfig config;
  if (base::Error err = LoadHostConfig(options_.config, options_.exeDir, &config)) {
    fmt::print(stderr, "teldrix-host: {}\n", err.Text());
    failed_ = true;
    return false;
  }
  for (ModuleEntry& entry : config.modules) {
    auto m = std::make_unique<Member>();
    m->entry = std::move(entry);
    // Start gives up at the first failure, so every earlier entry is in members_ and its size is
    // this entry's place in the file.
    m->index = members_.size();
    base::Error err = startOne(m->entry, &m->process_);
    // A module that was started is shut down by Stop, whatever happened next.
    std::string name = m->entry.name;
    // The move leaves m empty, hence the copy of the name for the message below. A member whose
    // process never started is dropped.
    if (m->process_) members_.push_back(std::move(m));
    if (err) {
      fmt::print(stderr, "teldrix-host: module {}: {}\n", name, err.Text());
      failed_ = true;
      return false;
    }
  }
  return true;
}

void Fleet::Run(OnChanges on_changes) {
  for (auto& m : members_) {
    // The stream must exist before the thread, which picks it up at once. The raw pointer stays
    // valid because members_ owns each Member on the heap and Stop joins the thread.
    m->stream_ = std::make_shared<RunStream>(*m->process_);
    m->thread_ = std::thread([this, on_changes, m = m.get()] { follow(*m, on_changes); });
  }
}

bool Fleet::pause(Member& m, base::Duration d) {
  std::unique_lock<std::mutex> lock(m.mu_);
  m.next_ = base::Time::Now().Add(d);
  // The predicate is tested under the lock before waiting, so a stop that came earlier is not
  // missed and a spurious wakeup does not end the pause.
  m.wake_.wait_for(lock, d, [&] { return m.stopping_; });
  m.next_ = base::Time();
  return !m.stopping_;
}

void Fleet::follow(Member& m, const OnChanges& on_changes) {
  base::Duration wait = options_.firstPause;
  while (true) {
    std::shared_ptr<RunStream> stream;
    std::shared_ptr<ModuleProcess> process;
    {
      // Only the pointers are taken under the lock; reading happens without it, so Stop can get in
      // and cancel a blocked stream.
      std::lock_guard<std::mutex> lock(m.mu_);
      stream = m.stream_;
      process = m.process_;
    }
    base::Time began = base::Time::Now();
    Received got;
    while (stream->Next(&got)) {
      on_changes(m, got);
      // The count goes on across restarts. With cycles at 3 the third change set is still
      // delivered, then the stream is cancelled; stopping_ prevents a restart and lets Stop accept
      // the cancellation. With 0 the incremented count does not match.
      if (++m.received == options_.cycles) {
        stream->Cancel();
        std::lock_guard<std::mutex> lock(m.mu_);
        m.stopping_ = true;
      }
    }
    grpc::Status end = stream->Finish();
    {
      std::lock_guard<std::mutex> lock(m.mu_);
      m.end_ = end;
      if (m.stopping_ || !options_.restart) break;
    }
    m.done = true;
    // A stream ends with its process, or shortly before it.
    std::optional<ExitStatus> exit = process->Wait(2 * base::kSecond);
    // The process outlived its stream, so it is not started again; Stop shuts it down later.
    if (!exit) break;
    // A module that ran for a good while starts over with the short pause.
    if (base::Time::Now().Sub(began) >= options_.longestPause) wait = options_.firstPause;
    std::string reason = "its process ended (" + exit->String() + ")";
    say_(fmt::format("{}: {}; starting it again in {}s", m.entry.name, reason,
                     std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
    while (true) {
      if (!pause(m, wait)) return;
      // Doubled before the outcome is known, so a module that starts but soon dies also waits
      // longer. The defaults give pauses of 1, 2, 4, 8, 16, 32 and then 60 seconds.
      wait = std::min(wait * 2, options_.longestPause);
      // Declared before the lock, so a process that failed to start properly is destroyed only
      // after the mutex is released.
      std::shared_ptr<ModuleProcess> next;
      base::Error err = startOne(m.entry, &next);
      RestartAttempt attempt{base::Time::Now(), reason, ""};
      std::lock_guard<std::mutex> lock(m.mu_);
      // startOne ran without the lock, so the fleet may have been stopped in the meantime.
      if (m.stopping_) {
        // The fleet stops; a new process is shut down with the member.
        if (next) m.process_ = next;
        return;
      }
      if (!err) {
        attempt.outcome = fmt::format("running again (pid {})", next->pid());
        m.restarts_.push_back(attempt);
        // Process, stream and status change in one locked step, so Stop never sees a new process
        // with an old stream.
        m.process_ = next;
        m.stream_ = std::make_shared<RunStream>(*next);
        m.end_ = grpc::Status::OK;
        m.done = false;
        break;
      }
      attempt.outcome = "failed: " + err.Text();
      m.restarts_.push_back(attempt);
      say_(fmt::format("{}: starting it again failed: {}", m.entry.name, err.Text()));
      // What did not start is stopped before the next try (its destructor
      // kills it).
      reason = "the last attempt failed";
    }
  }
  // Reached when the fleet stops, restarts are off or the process outlived its stream.
  m.done = true;
}

bool Fleet::AllDone() const {
  for (const auto& m : members_) {
    if (!m->done) return false;
  }
  return true;
}

Member* Fleet::Find(std::string_view name) const {
  for (const auto& m : members_) {
    if (m->entry.name == name) return m.get();
  }
  return nullptr;
}

int Fleet::Stop(bool asked) {
  stopped_ = true;
  int code = failed_ ? 1 : 0;
  // Stop the streams, then the modules.
  for (auto& m : members_) {
    std::shared_ptr<RunStream> stream;
    bool wasDone = m->done;
    {
      std::lock_guard<std::mutex> lock(m->mu_);
      // Read in the same locked step that sets stopping_: follow installs no new stream after
      // seeing the flag, so the one cancelled here is the last.
      stream = m->stream_;
      // Stays false only for a stream that ended by itself with restarts off, so that its
      // CANCELLED status still counts as a failure unless the user asked to stop.
      m->stopping_ = !wasDone || m->stopping_ || options_.restart;
    }
    // Without a stream there is no thread either, as after a failed Start; the process is still
    // shut down below.
    if (!stream) continue;
    m->wake_.notify_all();
    stream->Cancel();
    if (m->thread_.joinable()) m->thread_.join();
    bool cancelledByUs = asked || m->stopping_;
    // After the join no thread writes end_ any more, so it is read without the lock.
    if (!m->end_.ok() && !(cancelledByUs && m->end_.error_code() == grpc::StatusCode::CANCELLED)) {
      fmt::print(stderr, "teldrix-host: module {}: Run ended: {}\n", m->entry.name, StatusText(m->end_));
      code = 1;
    }
  }
  for (auto& m : members_) {
    // A restart makes the exit status 1 even if the module ran well afterwards.
    if (size_t n = m->Restarts().size(); n > 0) {
      fmt::print(stderr, "teldrix-host: module {}: its process ended and it was started again ({} attempts)\n",
                 m->entry.name, n);
      code = 1;
    }
    ExitStatus status;
    if (base::Error err = m->Process()->Shutdown(5 * base::kSecond, &status)) {
      fmt::print(stderr, "teldrix-host: module {}: {}\n", m->entry.name, err.Text());
      code = 1;
    } else if (!status.Success()) {
      fmt::print(stderr, "teldrix-host: module {} ended with {}\n", m->entry.name, status.String());
      code = 1;
    } else {
      say_(fmt::format("{}: stopped", m->entry.name));
    }
  }
  return code;
}

}  // namespace host

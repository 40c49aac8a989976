#include "host/fleet.h"

#include <cstdio>

#include <fmt/format.h>

#include "base/format.h"

namespace host {

std::string StatusText(const grpc::Status& s) {
  return fmt::format("status {}: {}", int(s.error_code()), s.error_message());
}

std::string Member::Ended() const {
  if (!done) return "";
  std::lock_guard<std::mutex> lock(mu_);
  return end_.ok() ? "the stream ended" : StatusText(end_);
}

Fleet::Fleet(FleetOptions options, Say say) : options_(std::move(options)), say_(std::move(say)) {}

Fleet::~Fleet() {
  if (!stopped_) Stop(true);
}

base::Error Fleet::startOne(Member& m) {
  StartOptions start;
  start.path = m.entry.path;
  start.tls = options_.tls;
  start.on_stderr = [](std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stderr); };
  if (base::Error err = ModuleProcess::Start(start, &m.process)) return err;

  modulev1::InfoResponse info;
  if (grpc::Status s = m.process->Info(&info); !s.ok()) return base::Error::New("Info: " + StatusText(s));
  if (info.kind() != m.entry.kind) {
    return base::Errorf("{} serves the kind {}, not {}", m.entry.path, base::Quote(info.kind()),
                        base::Quote(m.entry.kind));
  }
  std::vector<std::string> caps(info.capabilities().begin(), info.capabilities().end());
  say_(fmt::format("{}: {} version {}, protocol {}.{}, capabilities: {}; {} (pid {})", m.entry.name, info.kind(),
                   info.version(), info.module().major(), info.module().minor(),
                   caps.empty() ? "none" : fmt::format("{}", fmt::join(caps, ", ")), m.entry.path,
                   m.process->pid()));
  if (grpc::Status s = Configure(*m.process, m.entry); !s.ok()) {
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
    m->index = members_.size();
    base::Error err = startOne(*m);
    // A module that was started is shut down by Stop, whatever happened next.
    std::string name = m->entry.name;
    if (m->process) members_.push_back(std::move(m));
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
    m->stream_ = std::make_unique<RunStream>(*m->process);
    m->thread_ = std::thread([this, on_changes, m = m.get()] {
      Received got;
      while (m->stream_->Next(&got)) {
        on_changes(*m, got);
        if (++m->received == options_.cycles) {
          m->stream_->Cancel();
          std::lock_guard<std::mutex> lock(m->mu_);
          m->stopping_ = true;
        }
      }
      grpc::Status end = m->stream_->Finish();
      {
        std::lock_guard<std::mutex> lock(m->mu_);
        m->end_ = end;
      }
      m->done = true;
    });
  }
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
    if (!m->stream_) continue;
    {
      std::lock_guard<std::mutex> lock(m->mu_);
      if (!m->done) m->stopping_ = true;
    }
    m->stream_->Cancel();
    if (m->thread_.joinable()) m->thread_.join();
    bool cancelledByUs = asked || m->stopping_;
    if (!m->end_.ok() && !(cancelledByUs && m->end_.error_code() == grpc::StatusCode::CANCELLED)) {
      fmt::print(stderr, "teldrix-host: module {}: Run ended: {}\n", m->entry.name, StatusText(m->end_));
      code = 1;
    }
  }
  for (auto& m : members_) {
    ExitStatus status;
    if (base::Error err = m->process->Shutdown(5 * base::kSecond, &status)) {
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

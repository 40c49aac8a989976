#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <grpcpp/server_posix.h>

#include "sdk/serve/mux_server.h"
#include "sdk/serve/platform.h"

namespace serve {

const base::Error ErrMuxNoConnection = base::Error::New("timed out waiting for connection to be established");

// The framework takes each stream's socket itself (AddInsecureChannelFromFd):
// nothing is relayed here.
class MuxServer::relay {};

void MuxServer::AddRelayPort(grpc::ServerBuilder&, std::shared_ptr<grpc::ServerCredentials>, int*) {}

MuxServer::MuxServer(int listen_fd, grpc::Server* server, std::shared_ptr<const MuxTLS> tls, const MuxConfig& config)
    : listen_fd_(listen_fd), server_(server), tls_(std::move(tls)), config_(config) {
  // Without the pipe Stop could not wake a waiting accept; serving would
  // then end only when the host connects or the time is up.
  if (MakePipe(&stop_read_, &stop_write_)) stop_read_ = stop_write_ = -1;
}

MuxServer::~MuxServer() {
  Stop();
  std::vector<std::unique_ptr<StreamBridge>> bridges;
  std::unique_ptr<MuxSession> session;
  {
    std::lock_guard<std::mutex> lock(mu_);
    bridges.swap(bridges_);
    session.swap(session_);
  }
  bridges.clear();  // each resets its stream and waits for its threads
  session.reset();
  CloseSocket(listen_fd_);
  CloseDescriptor(stop_read_);
  CloseDescriptor(stop_write_);
}

void MuxServer::StopAccepting() {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_) return;
  stopped_ = true;
  // Written once, into a pipe of our own: it cannot be full.
  if (stop_write_ >= 0) static_cast<void>(WriteAll(stop_write_, "x"));
  // The host learns that further streams are refused.
  // Best effort: a session that cannot write has failed, and the host sees
  // that instead.
  if (session_) static_cast<void>(session_->GoAway());
}

void MuxServer::Drain(base::Duration timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<StreamBridge*> bridges;
  {
    // Once accepting has stopped, the list no longer changes.
    std::lock_guard<std::mutex> lock(mu_);
    if (!stopped_) return;
    for (const auto& b : bridges_) bridges.push_back(b.get());
  }
  for (StreamBridge* b : bridges) {
    if (!b->WaitSent(std::chrono::duration_cast<base::Duration>(deadline - std::chrono::steady_clock::now()))) return;
  }
}

void MuxServer::Stop() {
  StopAccepting();
  std::lock_guard<std::mutex> lock(mu_);
  if (session_) session_->Close();
}

base::Error MuxServer::Serve(base::Duration connect_timeout) {
  int conn = -1;
  base::Error err = AcceptOne(listen_fd_, connect_timeout, stop_read_, &conn);
  if (base::Is(err, ErrMuxTimeout)) return ErrMuxNoConnection;
  if (err) return err;
  if (conn < 0) return {};  // stopped

  MuxSession* session;
  {
    std::unique_ptr<MuxSession> made;
    if (base::Error err = MuxSession::Server(NewSocketConn(conn), config_, &made)) {
      return base::Wrap("setting up the multiplexed session: ", err);
    }
    std::lock_guard<std::mutex> lock(mu_);
    session_ = std::move(made);
    session = session_.get();
    if (stopped_) session->Close();
  }

  while (true) {
    std::shared_ptr<MuxStream> stream;
    if (base::Error err = session->Accept(&stream)) {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_) return {};
      base::Error why = session->Err();
      return why ? why : err;
    }
    int fd = -1;
    std::unique_ptr<StreamBridge> bridge;
    if (StreamBridge::Start(stream, tls_, &fd, &bridge)) continue;  // the stream was reset; the host sees that
    std::lock_guard<std::mutex> lock(mu_);
    // Once stopped, the server may be shutting down and must not be handed
    // further connections.
    if (stopped_) {
      CloseSocket(fd);
      return {};
    }
    // The server takes the socket over and serves it as one connection.
    grpc::AddInsecureChannelFromFd(server_, fd);
    // Bridges whose both directions have ended go now, so that a long
    // session does not pile them up.
    bridges_.erase(std::remove_if(bridges_.begin(), bridges_.end(), [](const auto& b) { return b->Done(); }),
                   bridges_.end());
    bridges_.push_back(std::move(bridge));
  }
}

}  // namespace serve

/*
 * Exchanges connection information with the host over a two-way stream. Incoming messages go from
 * StartStream's read loop into received_, from where the thread begun by Start files them by
 * service: knocks in knocks_, the rest as expiring offers in offers_, for TakeKnock and Take to
 * remove. Send queues messages in outgoing_ for the stream's sender thread. One mutex guards all
 * this state and one condition variable serves every waiter, hence notify_all throughout. Without
 * Start nothing received is ever filed, and Close is final.
 */
#include "sdk/serve/broker.h"

namespace serve {

const base::Error ErrBrokerClosed = base::Error::New("broker closed");

namespace {

// An acknowledged knock does not count as a request, so it is filed as an offer.
bool isKnockRequest(const plugin::ConnInfo& info) {
  return info.has_knock() && info.knock().knock() && !info.knock().ack();
}

}  // namespace

GRPCBroker::GRPCBroker(base::Duration drop_after) : drop_after_(drop_after) {}

GRPCBroker::~GRPCBroker() { Close(); }

void GRPCBroker::Start() {
  receiver_ = std::thread([this] { receive(); });
}

void GRPCBroker::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    // Cancelling makes a blocked Read return, so the handlers can leave.
    for (grpc::ServerContext* call : calls_) call->TryCancel();
    cv_.notify_all();
  }
  // mu_ is already released here, because the receiver needs it to see closed_ and exit. The
  // separate mutex keeps two concurrent Close calls from joining the same thread.
  std::lock_guard<std::mutex> lock(join_mu_);
  if (receiver_.joinable()) receiver_.join();
}

base::Error GRPCBroker::Send(const plugin::ConnInfo& info) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return ErrBrokerClosed;
  // Only queued: success does not mean the host has it, and a message may wait here until a stream
  // opens.
  outgoing_.push_back(info);
  cv_.notify_all();
  return {};
}

void GRPCBroker::receive() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    // Asleep until the host sends something or the oldest offer's time is
    // up, whichever comes first.
    auto woken = [this] { return closed_ || !received_.empty(); };
    std::optional<Clock::time_point> expiry = nextExpiry();
    if (expiry) {
      cv_.wait_until(lock, *expiry, woken);
    } else {
      cv_.wait(lock, woken);
    }
    if (closed_) return;
    Clock::time_point now = Clock::now();
    dropExpired(now);
    while (!received_.empty()) {
      plugin::ConnInfo info = std::move(received_.front());
      received_.pop_front();
      if (isKnockRequest(info)) {
        // One per service: a repeated knock replaces the earlier one.
        knocks_[info.service_id()] = std::move(info);
      } else {
        uint32_t id = info.service_id();
        offers_[id].push_back(Offer{std::move(info), now + std::chrono::duration_cast<Clock::duration>(drop_after_)});
      }
    }
    cv_.notify_all();
  }
}

// Called with mu_ held. Offers of one service expire in the order they came.
std::optional<GRPCBroker::Clock::time_point> GRPCBroker::nextExpiry() const {
  std::optional<Clock::time_point> next;
  for (const auto& [id, queue] : offers_) {
    if (!queue.empty() && (!next || queue.front().expires < *next)) next = queue.front().expires;
  }
  return next;
}

size_t GRPCBroker::OffersFiled() {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const auto& [id, queue] : offers_) n += queue.size();
  return n;
}

// Called with mu_ held.
void GRPCBroker::dropExpired(Clock::time_point now) {
  for (auto it = offers_.begin(); it != offers_.end();) {
    std::deque<Offer>& queue = it->second;
    while (!queue.empty() && queue.front().expires <= now) queue.pop_front();
    // No empty queue stays in the map, which is why Take may use front() without checking.
    it = queue.empty() ? offers_.erase(it) : std::next(it);
  }
}

base::Error GRPCBroker::Take(uint32_t service_id, base::Duration timeout, plugin::ConnInfo* out) {
  // Fixed once, so wakeups meant for others do not extend the wait.
  Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    if (closed_) return ErrBrokerClosed;
    Clock::time_point now = Clock::now();
    dropExpired(now);
    auto it = offers_.find(service_id);
    if (it != offers_.end()) {
      *out = std::move(it->second.front().info);
      it->second.pop_front();
      if (it->second.empty()) offers_.erase(it);
      return {};
    }
    // Checked after the lookup, so even a zero timeout gets an offer that is already filed.
    if (now >= deadline) return base::Errorf("timeout waiting for connection info of service {}", service_id);
    cv_.wait_until(lock, deadline);
  }
}

bool GRPCBroker::TakeKnock(uint32_t service_id, plugin::ConnInfo* out) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = knocks_.find(service_id);
  if (it == knocks_.end()) return false;
  *out = std::move(it->second);
  knocks_.erase(it);
  return true;
}

grpc::Status GRPCBroker::streamService::StartStream(
    grpc::ServerContext* ctx, grpc::ServerReaderWriter<plugin::ConnInfo, plugin::ConnInfo>* stream) {
  GRPCBroker& b = *broker_;
  {
    std::lock_guard<std::mutex> lock(b.mu_);
    if (b.closed_) return grpc::Status(grpc::StatusCode::UNAVAILABLE, ErrBrokerClosed.Text());
    b.calls_.insert(ctx);
  }
  // One thread sends what the broker has for the host while this one
  // receives; the framework allows one reader and one writer at a time.
  bool reading_done = false;
  std::thread sender([&] {
    std::unique_lock<std::mutex> lock(b.mu_);
    while (true) {
      b.cv_.wait(lock, [&] { return b.closed_ || reading_done || !b.outgoing_.empty(); });
      if (b.closed_ || reading_done) return;
      plugin::ConnInfo info = std::move(b.outgoing_.front());
      b.outgoing_.pop_front();
      // A write can block, and holding mu_ meanwhile would stall every other method.
      lock.unlock();
      bool sent = stream->Write(info);
      lock.lock();
      if (!sent) return;
    }
  });
  plugin::ConnInfo info;
  while (stream->Read(&info)) {
    std::lock_guard<std::mutex> lock(b.mu_);
    if (b.closed_) break;
    b.received_.push_back(std::move(info));
    b.cv_.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(b.mu_);
    reading_done = true;
    b.cv_.notify_all();
  }
  // The sender uses the stream and this function's locals, so it must end before they do.
  sender.join();
  std::lock_guard<std::mutex> lock(b.mu_);
  // Removed before the framework frees the context, so Close never cancels a call that is gone.
  b.calls_.erase(ctx);
  if (b.closed_) return grpc::Status(grpc::StatusCode::UNAVAILABLE, ErrBrokerClosed.Text());
  return grpc::Status::OK;
}

}  // namespace serve

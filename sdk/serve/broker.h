// The host's connection broker. Over one long-lived StartStream call the two
// sides tell each other about further connections by service id: an offer
// (ConnInfo) names where a service can be dialled; a knock asks the other
// side whether it is ready to accept one. Modules never offer or dial
// brokered connections, so here the broker only keeps what the host sends
// for a taker that does not come: offers go after a few seconds, on time
// whether or not anything else happens, knock requests stay.
#ifndef TELDRIX_SDK_SERVE_BROKER_H_
#define TELDRIX_SDK_SERVE_BROKER_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/error.h"
#include "base/time.h"
#include "plugin/grpc_broker.grpc.pb.h"

namespace serve {

// The error of every stream operation once the broker is closed.
extern const base::Error ErrBrokerClosed;  // "broker closed"

class GRPCBroker {
 public:
  // Offers that are not knock requests are dropped `drop_after` after they
  // arrive.
  explicit GRPCBroker(base::Duration drop_after = 5 * base::kSecond);
  // Closes the broker.
  ~GRPCBroker();
  GRPCBroker(const GRPCBroker&) = delete;
  GRPCBroker& operator=(const GRPCBroker&) = delete;

  // The service through which the host's StartStream reaches the broker.
  plugin::GRPCBroker::Service* Service() { return &service_; }

  // Starts the receiving thread, which files what the host sends.
  void Start();

  // Ends the broker: stream operations, waiting or later, fail with
  // ErrBrokerClosed; StartStream calls end. Waits for the receiving thread.
  // Idempotent, and callable from any thread but the receiving one.
  void Close();

  // Sends `info` to the host over the StartStream call(s).
  base::Error Send(const plugin::ConnInfo& info);

  // The next offer filed under `service_id`, waiting at most `timeout` for
  // one.
  base::Error Take(uint32_t service_id, base::Duration timeout, plugin::ConnInfo* out);

  // The knock request filed under `service_id`, if any, without waiting.
  bool TakeKnock(uint32_t service_id, plugin::ConnInfo* out);

  // How many offers are filed now, neither taken nor dropped yet.
  size_t OffersFiled();

 private:
  using Clock = std::chrono::steady_clock;

  class streamService final : public plugin::GRPCBroker::Service {
   public:
    explicit streamService(GRPCBroker* broker) : broker_(broker) {}
    grpc::Status StartStream(grpc::ServerContext* ctx,
                             grpc::ServerReaderWriter<plugin::ConnInfo, plugin::ConnInfo>* stream) override;

   private:
    GRPCBroker* broker_;
  };

  struct Offer {
    plugin::ConnInfo info;
    Clock::time_point expires;
  };

  void receive();  // the receiving thread
  void dropExpired(Clock::time_point now);
  std::optional<Clock::time_point> nextExpiry() const;

  const base::Duration drop_after_;
  streamService service_{this};

  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::deque<plugin::ConnInfo> received_;  // from the host, not yet filed
  std::deque<plugin::ConnInfo> outgoing_;  // for the host
  std::map<uint32_t, std::deque<Offer>> offers_;
  std::map<uint32_t, plugin::ConnInfo> knocks_;
  std::set<grpc::ServerContext*> calls_;  // StartStream calls, cancelled by Close
  std::mutex join_mu_;                    // one Close joins the receiver
  std::thread receiver_;
};

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_BROKER_H_

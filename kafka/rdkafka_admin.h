// The administration requests of a reading, made with librdkafka.
#ifndef TELDRIX_KAFKA_RDKAFKA_ADMIN_H_
#define TELDRIX_KAFKA_RDKAFKA_ADMIN_H_

#include <chrono>
#include <functional>
#include <memory>

#include "kafka/admin.h"
#include "kafka/client.h"

namespace kafka {

// An administration client over `c`, which it owns and closes when it is
// destroyed. Every request ends within `requestTimeout` and by the deadline
// of the context it is given, whichever comes first; a request is not started
// once the context has ended. Each offset listing may take a third of what is
// left of the deadline and each round of group descriptions half, so that a
// leader or coordinator that died (its requests wait out their time) cannot
// leave the later requests without any.
//
// A listed group's coordinator is left at -1: the listing does not tell it,
// the description does.
//
// A listing that brokers fail with "coordinator load in progress" or
// "coordinator not available" (a broker that has just taken over groups and
// is reading them) is asked again after a short pause, a few times, within
// half of the time it had, as Kafka's own client does; other failures are
// not.
//
// The joint description (describeAllGroups) waits at most 2 s: the client's
// call cannot be cut short by the context.
//
// `renew` builds the client that renew() puts in place; without it renew()
// fails.
using clientFactory = std::function<base::Error(std::unique_ptr<client>*)>;
std::unique_ptr<admin> newAdmin(std::unique_ptr<client> c, std::chrono::milliseconds requestTimeout,
                                clientFactory renew = {});

}  // namespace kafka

#endif  // TELDRIX_KAFKA_RDKAFKA_ADMIN_H_

// The administration requests of a reading, made with librdkafka.
#ifndef TELDRIX_KAFKA_RDKAFKA_ADMIN_H_
#define TELDRIX_KAFKA_RDKAFKA_ADMIN_H_

#include <chrono>
#include <memory>

#include "kafka/admin.h"
#include "kafka/client.h"

namespace kafka {

// An administration client over `c`, which it owns and closes when it is
// destroyed. Every request ends within `requestTimeout` and by the deadline
// of the context it is given, whichever comes first; a request is not started
// once the context has ended.
//
// What librdkafka 2.0 cannot tell is left at its "unknown" value: a broker's
// rack (empty), and a listed group's coordinator (-1) and protocol type
// (empty; the description brings the coordinator). Offsets are listed for
// the partitions that the latest metadata gave a leader; the others are
// missing from the listing.
std::unique_ptr<admin> newAdmin(std::unique_ptr<client> c, std::chrono::milliseconds requestTimeout);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_RDKAFKA_ADMIN_H_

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
// once the context has ended.
//
// A listed group's coordinator is left at -1: the listing does not tell it,
// the description does. Offsets are listed for the partitions that the
// latest metadata gave a leader; the others are missing from the listing.
//
// A listing that brokers fail with "coordinator load in progress" or
// "coordinator not available" (a broker that has just taken over groups and
// is reading them) is asked again after a short pause, a few times, within
// half of the time it had; other failures are not.
//
// A group of the previous listing that a listing lacks is described before
// it is let go: while its coordinator moves, neither broker may list it, and
// neither says so. A "Dead" group is gone; a live one is listed again with
// the state described; one that cannot be described makes the listing fail
// (it keeps the groups it has), so that the caller does not take the group
// for deleted.
//
// Classic groups are described together, with one request per broker for
// every group it coordinates, when the listing before was complete and a good
// part of the listed groups are wanted (a request per group costs the client
// a coordinator lookup and two descriptions); groups of the new protocol, and
// those the joint description missed, failed or called "Dead" (its answer
// for a group of the new protocol), are described one by one.
// A cluster of more than 5,000 groups is described one by one (a broker's
// joint answer could outgrow the client's largest response), and so are the
// next 30 readings after a joint description that failed or timed out.
//
// A group whose coordinator answers "not coordinator", "coordinator not
// available" or "coordinator load in progress" is asked again within the
// same reading through a fresh client from `renew`, which then replaces the
// old one: the client would otherwise keep sending to a coordinator that
// moved. Without `renew` such groups keep their error.
using clientFactory = std::function<base::Error(std::unique_ptr<client>*)>;
std::unique_ptr<admin> newAdmin(std::unique_ptr<client> c, std::chrono::milliseconds requestTimeout,
                                clientFactory renew = {});

}  // namespace kafka

#endif  // TELDRIX_KAFKA_RDKAFKA_ADMIN_H_

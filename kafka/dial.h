// How the Kafka client dials a broker, per platform (dial_posix.cc,
// dial_windows.cc): a socket that would connect to itself is refused.
#ifndef TELDRIX_KAFKA_DIAL_H_
#define TELDRIX_KAFKA_DIAL_H_

struct sockaddr;

namespace kafka {

// Whether the local address of socket `fd` is `remote`. A connection to a
// port of this machine on which nothing listens (a broker that is down) may
// be given that very port as its own, since local ports are drawn from the
// same range, and then connects to itself: it holds the port so that the
// broker cannot listen on it again.
bool isOwnAddress(int fd, const sockaddr* remote, int len);

// The client's way of dialling a broker: starts a non-blocking connect of
// `fd` to `addr` and refuses a connection to itself, which it aborts without
// leaving the port held. 0 when the connect is under way, otherwise an errno
// value, on Windows a Winsock error code (ECONNREFUSED or WSAECONNREFUSED
// for a connection to itself), so that the client closes
// the socket and dials again later.
int connectNotToItself(int fd, const sockaddr* addr, int len);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_DIAL_H_

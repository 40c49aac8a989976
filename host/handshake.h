// The host's reading of a module's handshake line.
#ifndef TELDRIX_HOST_HANDSHAKE_H_
#define TELDRIX_HOST_HANDSHAKE_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace host {

struct HandshakeReply {
  int core_version = 0;
  int app_version = 0;
  std::string network;          // "tcp"
  std::string address;          // host:port
  std::string transport;        // "grpc"
  std::string server_cert_der;  // empty without TLS
  bool multiplex = false;       // the seventh field read true
};

// Parses the line (with or without its line feed) and checks it against what
// this host speaks: core version 1, an application version among `accepted`,
// network tcp, transport grpc.
base::Error ParseHandshakeLine(std::string_view line, const std::vector<int>& accepted, HandshakeReply* reply);

}  // namespace host

#endif  // TELDRIX_HOST_HANDSHAKE_H_

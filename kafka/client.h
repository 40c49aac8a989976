// The connection to the cluster: turning validated options into a Kafka
// client (librdkafka).
//
//   std::unique_ptr<client> c;
//   if (base::Error err = newClient(opts, &c)) return err;  // nothing dialled yet
//   std::unique_ptr<admin> a = newAdmin(std::move(c), kRequestTimeout);
//
// Creating a client checks the settings and the certificate files and reads
// the password afresh; the cluster is first contacted by the requests of a
// reading. The client writes nothing to the process's streams: what it would
// log is kept in memory, and its latest problem is told with the errors of
// the requests it makes.
#ifndef TELDRIX_KAFKA_CLIENT_H_
#define TELDRIX_KAFKA_CLIENT_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "kafka/dial.h"
#include "kafka/options.h"
#include "sdk/secret/secret.h"

struct rd_kafka_s;

namespace kafka {

// How long one request to the cluster may take at most; a reading's deadline
// may end it sooner.
inline constexpr std::chrono::milliseconds kRequestTimeout{15000};

// The TLS configuration in the client's terms. Certificate verification is
// always on, against the host name that is dialled; the lowest protocol
// version is TLS 1.2.
struct tlsSettings {
  // Every certificate of ca_file that parses, in PEM form; a damaged block
  // costs only itself. Empty: the system's roots.
  std::string caPEM;
  // The client certificate chain and its private key, both PEM files that
  // were checked to belong together; empty: no client certificate.
  std::string certFile;
  std::string keyFile;
};

// Builds the TLS configuration from ca_file, cert_file and key_file.
// Failures: "ca_file: <read error>", "ca_file: <path> holds no PEM
// certificate", "cert_file and key_file: <why>".
base::Error tlsConfig(const options& opts, tlsSettings* out);

// A SASL mechanism with its credentials. The password stays in its redacting
// holder until it is handed to the client.
struct saslMechanism {
  std::string name;  // "PLAIN", "SCRAM-SHA-256" or "SCRAM-SHA-512"
  std::string username;
  secret::Secret password;
};

// SCRAM-SHA-256 or SCRAM-SHA-512 by exact name, PLAIN for anything else.
saslMechanism mechanism(std::string_view name, std::string username, secret::Secret password);

// What a client logged, kept instead of written anywhere, so that the errors
// of its requests can tell why they failed. When every connection is down,
// librdkafka logs the reason (a refused connection, a failed handshake)
// and then "n/m brokers are down"; the same reason again is logged only now
// and then. So the summary is kept apart and never hides a reason. Safe for
// use from the client's threads.
class logBook {
 public:
  // The password's text is masked out of every line kept from now on.
  void mask(secret::Secret password);

  // Keeps a line logged at syslog `level`; lines less severe than a warning
  // are dropped.
  void keep(int level, std::string_view text);

  // The latest warning or error kept at or after `since` that gives a
  // reason, else the latest summary then; empty when there is neither.
  std::string problemSince(std::chrono::steady_clock::time_point since) const;

 private:
  struct entry {
    std::string line;
    std::chrono::steady_clock::time_point at;
  };
  mutable std::mutex mu_;
  secret::Secret password_;
  entry cause_;
  entry summary_;
};

// A Kafka client: a librdkafka handle and the memory of what it logged.
// Closing (destroying) it ends its connections and threads.
class client {
 public:
  ~client();
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  rd_kafka_s* handle() const { return rk_; }

  // The latest problem the client logged at or after `since` (see
  // logBook::problemSince), with the password's text masked; empty when
  // there is none.
  std::string problemSince(std::chrono::steady_clock::time_point since) const;

 private:
  friend base::Error newClient(const options& opts, std::unique_ptr<client>* out);
  client(rd_kafka_s* rk, std::unique_ptr<logBook> log);

  rd_kafka_s* rk_;
  std::unique_ptr<logBook> log_;
};

// Creates a client from validated options: seed brokers, client identifier,
// TLS when `tls` is set, SASL with the password read from the secret source
// when `sasl` is set. Returns the tlsConfig error, the secret source's error
// or the client's own refusal of its settings, unchanged.
base::Error newClient(const options& opts, std::unique_ptr<client>* out);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_CLIENT_H_

// The Kafka module's options: the YAML keys of its block in the host's
// configuration, their defaults, their validation, and the selection of the
// topics and consumer groups the module watches.
//
//   options opts;                                 // the defaults
//   if (auto err = cfg.Decode(&opts)) return err; // strict decoding
//   if (auto err = opts.validate()) return base::Wrapf(err, "line {}: ", cfg.Line);
//   if (opts.topicWanted("orders")) ...
//
// Options never hold a password: the embedded secret options name where it
// is kept, and the cluster client reads it when it is created.
#ifndef TELDRIX_KAFKA_OPTIONS_H_
#define TELDRIX_KAFKA_OPTIONS_H_

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "sdk/secret/secret.h"
#include "sdk/secret_options.h"
#include "yaml/type.h"

namespace re2 {
class RE2;
}

namespace kafka {

// The SASL mechanisms the module speaks, in the order messages list them.
inline constexpr std::array<std::string_view, 3> saslMechanisms = {"PLAIN", "SCRAM-SHA-256", "SCRAM-SHA-512"};

// A compiled topic or group pattern; shared, so that copies of the options
// (the poll cycle keeps one) do not compile again.
using pattern = std::shared_ptr<const re2::RE2>;

struct options {
  std::vector<std::string> Brokers;  // seed brokers, host:port
  bool TLS = false;
  std::string CAFile;    // trusted roots; empty: the system's
  std::string CertFile;  // client certificate chain, PEM
  std::string KeyFile;   // its private key, PEM
  std::string SASL;      // empty or one of saslMechanisms
  std::string Username;
  std::string ClientID = "teldrix";
  std::vector<std::string> Topics;  // patterns; empty: every topic
  std::vector<std::string> Groups;  // patterns; empty: every group
  bool Internal = false;            // watch the cluster's "__" topics too
  base::Duration Interval = 10 * base::kSecond;
  base::Duration StaleAfter = base::kHour;
  int MaxTopics = 2000;
  int MaxGroups = 500;
  // Where the SASL password is kept: secret_file, secret_env or
  // secret_keyring, standing beside the other keys.
  sdk::SecretOptions SecretOptions;

  // The compiled forms of Topics and Groups, filled by validate.
  std::vector<pattern> topics;
  std::vector<pattern> groups;

  static yaml::FieldTable YamlFields();

  // Those of the secret options.
  bool Set() const { return SecretOptions.Set(); }
  base::Error Validate() const { return SecretOptions.Validate(); }
  base::Error Read(secret::Secret* out) const { return SecretOptions.Read(out); }

  // Runs every group of checks and reports all their problems at once, one
  // per line; compiles the patterns on the way. Reads no file and no secret.
  base::Error validate();

  // Each returns the first problem of its group of rules.
  base::Error checkBrokers() const;
  base::Error checkTLS() const;
  base::Error checkSASL() const;
  base::Error checkScalars() const;

  // Whether the topic or consumer group is to be watched. Topics whose names
  // begin with "__" are the cluster's own and are watched only with
  // `internal`.
  bool topicWanted(std::string_view name) const;
  bool groupWanted(std::string_view id) const;
};

// Compiles each pattern to match whole names; a pattern that is empty or does
// not compile adds "<key>: "<pattern>" isn't a regexp" to `errs` and is left
// out of the result.
std::vector<pattern> compile(std::string_view key, const std::vector<std::string>& patterns,
                             std::vector<base::Error>& errs);

}  // namespace kafka

#endif  // TELDRIX_KAFKA_OPTIONS_H_

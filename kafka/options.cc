/*
 * Checks the module's options after decoding and decides which topics and groups are watched. The
 * order of calls matters: validate compiles the Topics and Groups patterns into topics and groups,
 * and topicWanted and groupWanted read those compiled lists. An empty compiled list selects
 * everything, so the selection is meaningful only after validate has returned no error. The checks
 * of brokers, TLS, SASL and scalars each stop at their first problem, and validate joins what they
 * return.
 */
#include "kafka/options.h"

#include <algorithm>
#include <charconv>
#include <string>

#include <re2/re2.h>

#include "base/format.h"
#include "yaml/decode.h"

namespace kafka {

namespace {

constexpr size_t kMaxBrokers = 16;
// Both ends of the interval range are accepted values.
constexpr base::Duration kMinInterval = 2 * base::kSecond;
constexpr base::Duration kMaxInterval = 5 * base::kMinute;
constexpr base::Duration kMaxStaleAfter = 168 * base::kHour;

// Nothing of the process may write to its streams, RE2's error log included.
RE2::Options quietOptions() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

// Compiled once at start and only read afterwards.
const RE2& clientIDPattern() {
  // Built on the first call and never deleted, so the reference stays good even while the process
  // is exiting.
  static const RE2* const re = new RE2("^[A-Za-z0-9._-]{1,64}$", quietOptions());
  return *re;
}

std::string joinedMechanisms() {
  std::string out;
  for (std::string_view m : saslMechanisms) {
    if (!out.empty()) out += ", ";
    out += m;
  }
  return out;
}

// Splits host:port the way dialers read it: the port follows the last colon,
// and a host with colons of its own stands in square brackets.
bool splitHostPort(std::string_view entry, std::string_view& host, std::string_view& port) {
  // With no colon at all there is no port, and the entry is refused.
  size_t colon = entry.rfind(':');
  if (colon == std::string_view::npos) return false;
  size_t hostFrom = 0, afterHost = 0;
  if (!entry.empty() && entry[0] == '[') {
    // The first closing bracket must stand right before the last colon: in "[::1]:9092" they are
    // at 4 and 5, while "[::1]x:9092" has them at 4 and 6 and is refused.
    size_t close = entry.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return false;
    host = entry.substr(1, close - 1);
    hostFrom = 1;
    afterHost = close + 1;
  } else {
    host = entry.substr(0, colon);
    // "::1:9092" would leave "::1" as the host, which is ambiguous without brackets.
    if (host.find(':') != std::string_view::npos) return false;
  }
  // These two searches refuse stray brackets in the host and the port alike. They start past the
  // brackets already accepted, or at 0 when there were none.
  if (entry.find('[', hostFrom) != std::string_view::npos) return false;
  if (entry.find(']', afterHost) != std::string_view::npos) return false;
  port = entry.substr(colon + 1);
  return true;
}

// A decimal port, optionally signed, from 1 to 65535.
bool validPort(std::string_view text) {
  // std::from_chars takes no leading plus, so it is removed by hand: "+9092" is read as 9092.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    if (text[0] == '-') return false;  // no negative number is a port, -0 included
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too big for long sets ec, and trailing text such as the "x" of "90x" leaves end short
  // of the end.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  return value >= 1 && value <= 65535;
}

bool validBroker(std::string_view entry) {
  std::string_view host, port;
  return splitHostPort(entry, host, port) && !host.empty() && validPort(port);
}

}  // namespace

// The result can be shorter than `patterns`, so places in the two lists need not correspond.
std::vector<pattern> compile(std::string_view key, const std::vector<std::string>& patterns,
                             std::vector<base::Error>& errs) {
  std::vector<pattern> out;
  for (const std::string& p : patterns) {
    // The pattern must be sound on its own too, so that a stray parenthesis
    // cannot break out of the anchoring group.
    bool ok = !p.empty() && RE2(p, quietOptions()).ok();
    // Checking p alone catches "a)|(b": wrapped, it becomes "^(?:a)|(b)$", which compiles but no
    // longer anchors both sides.
    if (ok) {
      auto re = std::make_shared<const RE2>("^(?:" + p + ")$", quietOptions());
      if (re->ok()) {
        out.push_back(std::move(re));
        continue;
      }
    }
    errs.push_back(base::Errorf("{}: {} isn't a regexp", key, base::Quote(p)));
  }
  return out;
}

yaml::FieldTable options::YamlFields() {
  return yaml::Fields({
      yaml::Field("brokers", &options::Brokers),
      yaml::Field("tls", &options::TLS),
      yaml::Field("ca_file", &options::CAFile),
      yaml::Field("cert_file", &options::CertFile),
      yaml::Field("key_file", &options::KeyFile),
      yaml::Field("sasl", &options::SASL),
      yaml::Field("username", &options::Username),
      yaml::Field("client_id", &options::ClientID),
      yaml::Field("topics", &options::Topics),
      yaml::Field("groups", &options::Groups),
      yaml::Field("internal", &options::Internal),
      yaml::Field("interval", &options::Interval),
      yaml::Field("stale_after", &options::StaleAfter),
      yaml::Field("max_topics", &options::MaxTopics),
      yaml::Field("max_groups", &options::MaxGroups),
      yaml::Inline(&options::SecretOptions),
      yaml::Internal(&options::topics),
      yaml::Internal(&options::groups),
  });
}

// Problems come out in the order of these calls. Checks that pass add an empty error, which leaves
// no line in the joined text. Each call replaces the compiled patterns, so validate has to run
// again after Topics or Groups change.
base::Error options::validate() {
  std::vector<base::Error> errs;
  topics = compile("topics", Topics, errs);
  groups = compile("groups", Groups, errs);
  errs.push_back(checkBrokers());
  errs.push_back(checkTLS());
  errs.push_back(checkSASL());
  errs.push_back(checkScalars());
  errs.push_back(SecretOptions.Validate());
  return base::Join(errs);
}

base::Error options::checkBrokers() const {
  if (Brokers.empty()) return base::Error::New("brokers: name at least one, as host:port");
  if (Brokers.size() > kMaxBrokers) return base::Errorf("brokers: {} named, at most {}", Brokers.size(), kMaxBrokers);
  for (size_t i = 0; i < Brokers.size(); ++i) {
    const std::string& entry = Brokers[i];
    if (!validBroker(entry)) return base::Errorf("brokers: {} must be host:port", base::Quote(entry));
    // Looks only at the entries before this one, so the second of a pair is reported. Entries are
    // compared as text.
    if (std::find(Brokers.begin(), Brokers.begin() + i, entry) != Brokers.begin() + i) {
      return base::Errorf("brokers: {} is named twice", base::Quote(entry));
    }
  }
  return {};
}

base::Error options::checkTLS() const {
  if (!TLS && (!CAFile.empty() || !CertFile.empty() || !KeyFile.empty())) {
    return base::Error::New("ca_file, cert_file and key_file need tls: true");
  }
  if (CertFile.empty() != KeyFile.empty()) return base::Error::New("cert_file and key_file go together");
  return {};
}

base::Error options::checkSASL() const {
  bool secretSet = SecretOptions.Set();
  if (SASL.empty()) {
    if (!Username.empty() || secretSet) {
      return base::Errorf("a username or password needs sasl: {}", joinedMechanisms());
    }
    return {};
  }
  if (std::find(saslMechanisms.begin(), saslMechanisms.end(), SASL) == saslMechanisms.end()) {
    return base::Errorf("sasl {} must be one of {}", base::Quote(SASL), joinedMechanisms());
  }
  if (Username.empty()) return base::Error::New("sasl needs a username");
  if (!secretSet) return base::Error::New("sasl needs a password from secret_file, secret_env or secret_keyring");
  return {};
}

base::Error options::checkScalars() const {
  if (!RE2::FullMatch(ClientID, clientIDPattern())) {
    return base::Errorf("client_id {} must be 1 to 64 letters, digits, '.', '_' or '-'", base::Quote(ClientID));
  }
  if (Interval < kMinInterval || Interval > kMaxInterval) {
    return base::Errorf("interval {} must be from 2s to 5m", base::FormatDuration(Interval));
  }
  // The lower bound is the configured interval, not a constant: with the default 10s, anything
  // shorter than 10s is refused.
  if (StaleAfter < Interval || StaleAfter > kMaxStaleAfter) {
    return base::Errorf("stale_after {} must be from the interval to 168h", base::FormatDuration(StaleAfter));
  }
  if (MaxTopics < 1 || MaxTopics > 20000) return base::Errorf("max_topics {} must be from 1 to 20000", MaxTopics);
  if (MaxGroups < 1 || MaxGroups > 5000) return base::Errorf("max_groups {} must be from 1 to 5000", MaxGroups);
  return {};
}

bool options::topicWanted(std::string_view name) const {
  // Tested before the patterns, so that even ".*" does not bring in "__consumer_offsets" without
  // Internal.
  if (name.starts_with("__") && !Internal) return false;
  if (topics.empty()) return true;
  return std::any_of(topics.begin(), topics.end(), [&](const pattern& re) { return RE2::FullMatch(name, *re); });
}

// Unlike topics, groups whose names begin with "__" get no special treatment.
bool options::groupWanted(std::string_view id) const {
  if (groups.empty()) return true;
  return std::any_of(groups.begin(), groups.end(), [&](const pattern& re) { return RE2::FullMatch(id, *re); });
}

}  // namespace kafka

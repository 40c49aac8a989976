// The Kafka module's options block, from YAML text to the module's Configure
// through the module service, as the host sends it. The options tree crosses
// the wire unchanged; a block that the strict check rejects leaves the
// options record at its defaults; a rejected block leaves the module as it
// was configured before, and an accepted one holds only values inside the
// validated ranges, the same that decoding and validating give on their own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/module_fixture.h"
#include "kafka/module.h"
#include "kafka/options.h"
#include "sdk/module/config.h"
#include "sdk/serve/server.h"
#include "sdk/wire/decode.h"
#include "yaml/parse.h"

namespace {

// Alias targets are compared too, within a budget of nodes: a document of
// aliases of aliases stands for a tree exponentially larger than its text.
bool sameNode(const yaml::Node& a, const yaml::Node& b, int& budget) {
  if (--budget < 0) return true;
  if (a.kind != b.kind || a.style != b.style || a.tag != b.tag || a.value != b.value || a.anchor != b.anchor ||
      a.line != b.line || a.column != b.column || a.content.size() != b.content.size() ||
      (a.alias == nullptr) != (b.alias == nullptr)) {
    return false;
  }
  for (size_t i = 0; i < a.content.size(); ++i) {
    if (!sameNode(a.content[i], b.content[i], budget)) return false;
  }
  return a.alias == nullptr || sameNode(*a.alias, *b.alias, budget);
}

// Whether the tree, with every alias standing for its target, has at most
// `budget` nodes. The host sends aliases expanded.
bool smallTree(const yaml::Node& n, int& budget) {
  if (--budget < 0) return false;
  for (const yaml::Node& c : n.content) {
    if (!smallTree(c, budget)) return false;
  }
  return n.alias == nullptr || smallTree(*n.alias, budget);
}

bool sameOptions(const kafka::options& a, const kafka::options& b) {
  return a.Brokers == b.Brokers && a.TLS == b.TLS && a.CAFile == b.CAFile && a.CertFile == b.CertFile &&
         a.KeyFile == b.KeyFile && a.SASL == b.SASL && a.Username == b.Username && a.ClientID == b.ClientID &&
         a.Topics == b.Topics && a.Groups == b.Groups && a.Internal == b.Internal && a.Interval == b.Interval &&
         a.StaleAfter == b.StaleAfter && a.MaxTopics == b.MaxTopics && a.MaxGroups == b.MaxGroups &&
         a.SecretOptions.SecretFile == b.SecretOptions.SecretFile &&
         a.SecretOptions.SecretEnv == b.SecretOptions.SecretEnv &&
         a.SecretOptions.SecretKeyring == b.SecretOptions.SecretKeyring;
}

// The options the module's last Run connected with.
std::optional<kafka::options> seen;

kafka::Module& theModule() {
  static kafka::Module* m = new kafka::Module([](const kafka::options& o, std::unique_ptr<kafka::admin>*) {
    seen = o;
    return base::Error::New("no cluster here");
  });
  return *m;
}

serve::server& theServer() {
  static serve::server* s = new serve::server(theModule());
  return *s;
}

// The options the module runs with now: Run connects with them once.
std::optional<kafka::options> running() {
  seen.reset();
  fuzz::CountingSink sink(0);
  // Ends with the connector's error: what matters is what it was given.
  (void)theModule().Run(base::Background(), sink);
  return seen;
}

yaml::Node rootOf(const std::string& text) {
  yaml::Node doc;
  if (yaml::Parse(text, &doc) || doc.content.empty()) return {};
  return doc.content[0];
}

const char kBaseline[] = "brokers: [baseline:9092]\nclient_id: baseline\n";

base::Error configure(const modulev1::ConfigureRequest& req) {
  modulev1::ConfigureResponse resp;
  grpc::Status st = fuzz::CallServer([&](grpc::ServerContext* ctx) { return theServer().Configure(ctx, &req, &resp); });
  if (st.ok()) return {};
  FUZZ_CHECK(st.error_code() == grpc::StatusCode::INVALID_ARGUMENT, st.error_message());
  return base::Error::New(st.error_message());
}

}  // namespace

namespace {

base::Error configureBaseline() {
  modulev1::ConfigureRequest req;
  FUZZ_CHECK(fuzz::ConfigureRequestFor(rootOf(kBaseline), &req));
  return configure(req);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(configureBaseline().ok());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  yaml::Node doc;
  if (yaml::Parse(text, &doc)) return 0;
  yaml::Node root = doc.content.empty() ? yaml::Node() : doc.content[0];

  int size_budget = 100000;
  if (!smallTree(root, size_budget)) return 0;
  modulev1::ConfigureRequest req;
  if (!fuzz::ConfigureRequestFor(root, &req)) return 0;
  module::Config cfg = wire::DecodeConfig(req);
  int budget = 100000;
  FUZZ_CHECK(sameNode(root, cfg.Options, budget), "the options tree changed on the wire");

  // The record on its own.
  kafka::options decoded;
  base::Error decode_err = cfg.Decode(&decoded);
  if (decode_err && (decode_err.Text().find(": unknown option ") != std::string::npos ||
                     decode_err.Text().ends_with(": options must be a mapping"))) {
    FUZZ_CHECK(sameOptions(decoded, kafka::options()), decode_err.Text());
  }
  base::Error valid_err = decode_err ? decode_err : decoded.validate();

  // The module, through the server.
  base::Error err = configure(req);
  FUZZ_CHECK(err.ok() == valid_err.ok(), err.Text() + " / " + valid_err.Text());
  std::optional<kafka::options> now = running();
  FUZZ_CHECK(now.has_value(), "Run did not connect");
  if (err) {
    FUZZ_CHECK(now->ClientID == "baseline" && now->Brokers == std::vector<std::string>{"baseline:9092"},
               "a rejected block changed the module: " + err.Text());
    return 0;
  }
  FUZZ_CHECK(sameOptions(*now, decoded), text);
  FUZZ_CHECK(!now->Brokers.empty() && now->Brokers.size() <= 16, text);
  FUZZ_CHECK(now->Interval >= 2 * base::kSecond && now->Interval <= 5 * base::kMinute, text);
  FUZZ_CHECK(now->StaleAfter >= now->Interval && now->StaleAfter <= 168 * base::kHour, text);
  FUZZ_CHECK(now->MaxTopics >= 1 && now->MaxTopics <= 20000 && now->MaxGroups >= 1 && now->MaxGroups <= 5000, text);
  FUZZ_CHECK(!now->ClientID.empty() && now->ClientID.size() <= 64, text);
  FUZZ_CHECK(now->topics.size() == now->Topics.size() && now->groups.size() == now->Groups.size(), text);
  FUZZ_CHECK(now->SASL.empty() || !now->Username.empty(), text);
  FUZZ_CHECK(configureBaseline().ok());
  return 0;
}

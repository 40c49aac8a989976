/*
 * Tests the options along the path they take in use: YAML text is decoded, the result is
 * validated, and the compiled patterns then select topics and groups. The decoding tests go
 * through the helper decode, while the validation tests start from valid(), change a few fields
 * and compare the whole message. One parameterized test serves all the validation tables, and
 * separate tests cover how problems from several groups of rules are joined. The selection tests
 * call validate first, because that is what compiles the patterns.
 */
#include "kafka/options.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/module/config.h"
#include "yaml/parse.h"

namespace kafka {
namespace {

// The smallest options that pass validation: a broker is the one thing the defaults do not supply.
// Tests change this, so a message they get comes from their own change.
options valid() {
  options o;
  o.Brokers = {"localhost:9092"};
  return o;
}

// Decodes `text` as a module's options block the way Configure does.
base::Error decode(const std::string& text, options* out) {
  // A syntax error returns before `out` is touched, so `out` changes only through the Decode at
  // the end.
  yaml::Node doc;
  if (base::Error err = yaml::Parse(text, &doc)) return err;
  module::Config cfg;
  // The host hands over the block itself, not its document.
  if (!doc.content.empty()) cfg.Options = doc.content[0];
  return cfg.Decode(out);
}

// Each key gets a value different from its default, so a key that is not wired to its field shows
// up as a failed comparison. The values also agree with each other (files with tls, a username and
// secret with sasl), so the same options can be validated at the end.
TEST(OptionsTest, DecodesEveryKey) {
  options o;
  ASSERT_FALSE(decode(R"(
brokers: ["k1:9093", "[::1]:9094"]
tls: true
ca_file: ca.pem
cert_file: client.pem
key_file: client.key
sasl: SCRAM-SHA-512
username: monitor
client_id: teldrix-prod
topics: [orders.*, payments]
groups: [billing]
internal: true
interval: 30s
stale_after: 2h30m
max_topics: 100
max_groups: 20
secret_env: KAFKA_PASSWORD
)",
                      &o));
  EXPECT_EQ(o.Brokers, (std::vector<std::string>{"k1:9093", "[::1]:9094"}));
  EXPECT_TRUE(o.TLS);
  EXPECT_EQ(o.CAFile, "ca.pem");
  EXPECT_EQ(o.CertFile, "client.pem");
  EXPECT_EQ(o.KeyFile, "client.key");
  EXPECT_EQ(o.SASL, "SCRAM-SHA-512");
  EXPECT_EQ(o.Username, "monitor");
  EXPECT_EQ(o.ClientID, "teldrix-prod");
  EXPECT_EQ(o.Topics, (std::vector<std::string>{"orders.*", "payments"}));
  EXPECT_EQ(o.Groups, (std::vector<std::string>{"billing"}));
  EXPECT_TRUE(o.Internal);
  EXPECT_EQ(o.Interval, 30 * base::kSecond);
  EXPECT_EQ(o.StaleAfter, 2 * base::kHour + 30 * base::kMinute);
  EXPECT_EQ(o.MaxTopics, 100);
  EXPECT_EQ(o.MaxGroups, 20);
  // The key stands beside the module's own keys in the YAML but lands in the embedded secret
  // options.
  EXPECT_EQ(o.SecretOptions.SecretEnv, "KAFKA_PASSWORD");
  EXPECT_TRUE(o.Set());
  // This has to come before the topicWanted call, which would otherwise find no compiled pattern
  // and accept any name.
  EXPECT_FALSE(o.validate());
  // "orders.*" covers the whole of "orders-eu", so the topic is selected.
  EXPECT_TRUE(o.topicWanted("orders-eu"));
}

// Goes through the decoder, so it shows that keys left out of the YAML do not disturb the
// defaults.
TEST(OptionsTest, OnlyBrokersTakesEveryDefault) {
  options o;
  ASSERT_FALSE(decode("brokers: [localhost:9092]\n", &o));
  EXPECT_FALSE(o.validate());
  EXPECT_EQ(o.ClientID, "teldrix");
  EXPECT_EQ(o.Interval, 10 * base::kSecond);
  EXPECT_EQ(o.StaleAfter, base::kHour);
  EXPECT_EQ(o.MaxTopics, 2000);
  EXPECT_EQ(o.MaxGroups, 500);
  // No secret and no SASL mechanism is a valid pair; either one without the other is refused.
  EXPECT_FALSE(o.Set());
}

// A null is treated differently by type: lists become empty, while strings, durations, numbers and
// booleans keep the value they had.
TEST(OptionsTest, NullValuesKeepDefaultsAndEmptyLists) {
  options o;
  // Filled beforehand so that the empty list checked below proves that the null cleared it.
  // Starting from an empty list would prove nothing.
  o.Topics = {"x"};
  ASSERT_FALSE(decode(R"(
brokers: [localhost:9092]
topics:
groups: ~
client_id:
interval: null
max_topics:
tls:
)",
                      &o));
  EXPECT_TRUE(o.Topics.empty());
  EXPECT_TRUE(o.Groups.empty());
  EXPECT_EQ(o.ClientID, "teldrix");
  EXPECT_EQ(o.Interval, 10 * base::kSecond);
  EXPECT_EQ(o.MaxTopics, 2000);
  EXPECT_FALSE(o.TLS);
  EXPECT_FALSE(o.validate());

  // Decodes into the same object, which still holds a broker from the first text. The null list
  // removes it, so validation reports that none is named.
  ASSERT_FALSE(decode("brokers:\n", &o));
  EXPECT_EQ(o.validate().Text(), "brokers: name at least one, as host:port");
}

// The message lists the accepted keys in alphabetical order, the three secret keys among them, so
// adding an option means extending this text. It names the unknown key but does not repeat its
// value, which could be a password typed in the wrong place.
TEST(OptionsTest, UnknownKeyNamesTheAcceptedKeys) {
  options o;
  base::Error err = decode("brokers: [localhost:9092]\npassword: hunter2\n", &o);
  EXPECT_EQ(err.Text(),
            "line 2: unknown option \"password\" (want brokers, ca_file, cert_file, client_id, groups, internal, "
            "interval, key_file, max_groups, max_topics, sasl, secret_env, secret_file, secret_keyring, stale_after, "
            "tls, topics, username)");
}

// The same defaults as after decoding, here without the decoder, so a failure tells which side
// changed them. It also checks that TLS and Internal start switched off.
TEST(OptionsTest, DefaultsWithOneBrokerValidate) {
  options o = valid();
  EXPECT_FALSE(o.validate());
  EXPECT_EQ(o.ClientID, "teldrix");
  EXPECT_EQ(o.Interval, 10 * base::kSecond);
  EXPECT_EQ(o.StaleAfter, base::kHour);
  EXPECT_EQ(o.MaxTopics, 2000);
  EXPECT_EQ(o.MaxGroups, 500);
  EXPECT_FALSE(o.TLS);
  EXPECT_FALSE(o.Internal);
}

// One row of the validation tables: a change made to otherwise valid options, and the message it
// must lead to.
struct ValidationCase {
  // Becomes part of the test's name, so it has to be unique within its table and made of
  // characters that GoogleTest allows there.
  const char* name;
  std::function<void(options&)> change;
  std::string want;  // the whole message; empty when the options validate
};

// Needs no set-up of its own. The tables below each instantiate it for one group of rules, and a
// new rule needs only a new row.
class ValidationTest : public testing::TestWithParam<ValidationCase> {};

// The whole text is compared, so a second, unexpected problem fails the case as well. No error
// gives an empty text, which is how the rows that must pass are written.
TEST_P(ValidationTest, ReportsTheMessage) {
  const ValidationCase& c = GetParam();
  options o = valid();
  c.change(o);
  base::Error err = o.validate();
  EXPECT_EQ(err.Text(), c.want);
}

// Makes n different entries, k0:9092, k1:9092 and so on, so that the limit on their number is
// reached without tripping the check for duplicates.
std::vector<std::string> brokers(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("k" + std::to_string(i) + ":9092");
  return out;
}

// Covers the number of brokers on both sides of the limit (16 and 17), then the form of one entry,
// then duplicates. The port rows sit at the edges: 0 and 65536 fail, 65535 passes, and the
// twenty-digit port fails because it does not fit the integer it is parsed into. In the bracket
// rows a name may be bracketed too, but empty brackets leave no host.
INSTANTIATE_TEST_SUITE_P(
    Brokers, ValidationTest,
    testing::Values(
        ValidationCase{"none", [](options& o) { o.Brokers.clear(); }, "brokers: name at least one, as host:port"},
        ValidationCase{"sixteen", [](options& o) { o.Brokers = brokers(16); }, ""},
        ValidationCase{"seventeen", [](options& o) { o.Brokers = brokers(17); }, "brokers: 17 named, at most 16"},
        ValidationCase{"noPort", [](options& o) { o.Brokers = {"kafka"}; }, "brokers: \"kafka\" must be host:port"},
        ValidationCase{"emptyHost", [](options& o) { o.Brokers = {":9092"}; }, "brokers: \":9092\" must be host:port"},
        ValidationCase{"emptyPort", [](options& o) { o.Brokers = {"kafka:"}; },
                       "brokers: \"kafka:\" must be host:port"},
        ValidationCase{"portZero", [](options& o) { o.Brokers = {"kafka:0"}; },
                       "brokers: \"kafka:0\" must be host:port"},
        ValidationCase{"portTooBig", [](options& o) { o.Brokers = {"kafka:65536"}; },
                       "brokers: \"kafka:65536\" must be host:port"},
        ValidationCase{"portHuge", [](options& o) { o.Brokers = {"kafka:99999999999999999999"}; },
                       "brokers: \"kafka:99999999999999999999\" must be host:port"},
        ValidationCase{"portNotNumeric", [](options& o) { o.Brokers = {"kafka:http"}; },
                       "brokers: \"kafka:http\" must be host:port"},
        ValidationCase{"portNegative", [](options& o) { o.Brokers = {"kafka:-1"}; },
                       "brokers: \"kafka:-1\" must be host:port"},
        ValidationCase{"portSigned", [](options& o) { o.Brokers = {"kafka:+9092"}; }, ""},
        ValidationCase{"portMax", [](options& o) { o.Brokers = {"kafka:65535"}; }, ""},
        ValidationCase{"ipv6", [](options& o) { o.Brokers = {"[::1]:9092"}; }, ""},
        ValidationCase{"bracketedName", [](options& o) { o.Brokers = {"[kafka]:9092"}; }, ""},
        ValidationCase{"ipv6Bare", [](options& o) { o.Brokers = {"::1:9092"}; },
                       "brokers: \"::1:9092\" must be host:port"},
        ValidationCase{"ipv6Unclosed", [](options& o) { o.Brokers = {"[::1:9092"}; },
                       "brokers: \"[::1:9092\" must be host:port"},
        ValidationCase{"bracketNotBeforeColon", [](options& o) { o.Brokers = {"[::1]x:9092"}; },
                       "brokers: \"[::1]x:9092\" must be host:port"},
        ValidationCase{"emptyBrackets", [](options& o) { o.Brokers = {"[]:9092"}; },
                       "brokers: \"[]:9092\" must be host:port"},
        ValidationCase{"strayBracket", [](options& o) { o.Brokers = {"ka]fka:9092"}; },
                       "brokers: \"ka]fka:9092\" must be host:port"},
        ValidationCase{"quotedInMessage", [](options& o) { o.Brokers = {"a\"b"}; },
                       "brokers: \"a\\\"b\" must be host:port"},
        ValidationCase{"twice",
                       [](options& o) {
                         // The repeated entry is not next to its twin, so a check of neighbours
                         // alone would miss it.
                         o.Brokers = {"a:1", "b:2", "a:1"};
                       },
                       "brokers: \"a:1\" is named twice"},
        ValidationCase{"firstProblemOnly",
                       [](options& o) {
                         // The check stops at the second "a:1", so "bad", which has no port, is
                         // not reported.
                         o.Brokers = {"a:1", "a:1", "bad"};
                       },
                       "brokers: \"a:1\" is named twice"}),
    [](const auto& info) { return std::string(info.param.name); });

// The rule that files need tls is tested before the rule that certificate and key go together. The
// rows about half a pair therefore switch TLS on, or they would get the first message. The file
// names are only tested for being empty, so none of these files has to exist.
INSTANTIATE_TEST_SUITE_P(TLS, ValidationTest,
                         testing::Values(ValidationCase{"caWithoutTLS", [](options& o) { o.CAFile = "ca.pem"; },
                                                        "ca_file, cert_file and key_file need tls: true"},
                                         ValidationCase{"pairWithoutTLS",
                                                        [](options& o) {
                                                          // A complete pair, so the missing tls is the only
                                                          // thing wrong.
                                                          o.CertFile = "c.pem";
                                                          o.KeyFile = "k.pem";
                                                        },
                                                        "ca_file, cert_file and key_file need tls: true"},
                                         ValidationCase{"certAlone",
                                                        [](options& o) {
                                                          // Certificate without key; the next row is its
                                                          // mirror image, because the rule must hold in both
                                                          // directions.
                                                          o.TLS = true;
                                                          o.CertFile = "c.pem";
                                                        },
                                                        "cert_file and key_file go together"},
                                         ValidationCase{"keyAlone",
                                                        [](options& o) {
                                                          o.TLS = true;
                                                          o.KeyFile = "k.pem";
                                                        },
                                                        "cert_file and key_file go together"},
                                         ValidationCase{"everything",
                                                        [](options& o) {
                                                          // The fullest TLS block that passes. The row after
                                                          // it shows that tls needs none of the files.
                                                          o.TLS = true;
                                                          o.CAFile = "ca.pem";
                                                          o.CertFile = "c.pem";
                                                          o.KeyFile = "k.pem";
                                                        },
                                                        ""},
                                         ValidationCase{"tlsAlone", [](options& o) { o.TLS = true; }, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The rows follow checkSASL from top to bottom: credentials without a mechanism, an unknown
// mechanism, a missing username, a missing secret. The rows after those pass checkSASL, so what
// they report comes from the secret options' own validation.
INSTANTIATE_TEST_SUITE_P(
    SASL, ValidationTest,
    testing::Values(ValidationCase{"usernameAlone", [](options& o) { o.Username = "u"; },
                                   "a username or password needs sasl: PLAIN, SCRAM-SHA-256, SCRAM-SHA-512"},
                    ValidationCase{"secretAlone", [](options& o) { o.SecretOptions.SecretEnv = "PW"; },
                                   "a username or password needs sasl: PLAIN, SCRAM-SHA-256, SCRAM-SHA-512"},
                    ValidationCase{"lowerCase",
                                   [](options& o) {
                                     // Mechanisms are compared exactly, so lower case is refused.
                                     // The username and secret are supplied to leave the mechanism
                                     // as the only problem.
                                     o.SASL = "plain";
                                     o.Username = "u";
                                     o.SecretOptions.SecretEnv = "PW";
                                   },
                                   "sasl \"plain\" must be one of PLAIN, SCRAM-SHA-256, SCRAM-SHA-512"},
                    ValidationCase{"noUsername",
                                   [](options& o) {
                                     // The secret is present, but the username is tested first.
                                     o.SASL = "PLAIN";
                                     o.SecretOptions.SecretEnv = "PW";
                                   },
                                   "sasl needs a username"},
                    ValidationCase{"noSecret",
                                   [](options& o) {
                                     // Everything but the secret is set, so the check runs to its
                                     // last rule.
                                     o.SASL = "SCRAM-SHA-256";
                                     o.Username = "u";
                                   },
                                   "sasl needs a password from secret_file, secret_env or secret_keyring"},
                    ValidationCase{"scram512",
                                   [](options& o) {
                                     // Passes although the secret file is only named here:
                                     // validation asks whether a source is set, not whether it can
                                     // be read.
                                     o.SASL = "SCRAM-SHA-512";
                                     o.Username = "u";
                                     o.SecretOptions.SecretFile = "~/pw";
                                   },
                                   ""},
                    ValidationCase{"twoSources",
                                   [](options& o) {
                                     // Two sources still count as a secret being set, so checkSASL
                                     // is content and the single line comes from
                                     // SecretOptions.Validate.
                                     o.SASL = "PLAIN";
                                     o.Username = "u";
                                     o.SecretOptions.SecretFile = "pw";
                                     o.SecretOptions.SecretEnv = "PW";
                                   },
                                   "set only one of secret_file, secret_env or secret_keyring"},
                    ValidationCase{"badKeyring",
                                   [](options& o) {
                                     // With no slash the text cannot be divided into a service and
                                     // an account.
                                     o.SASL = "PLAIN";
                                     o.Username = "u";
                                     o.SecretOptions.SecretKeyring = "no-slash";
                                   },
                                   "secret_keyring: no-slash is not <service>/<account>"},
                    ValidationCase{"keyring",
                                   [](options& o) {
                                     // More than one slash is accepted.
                                     o.SASL = "PLAIN";
                                     o.Username = "u";
                                     o.SecretOptions.SecretKeyring = "svc/team/acct";
                                   },
                                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Each range is tried at its edges and just outside them, since an edge is where a wrong
// comparison shows. The client ID passes at 64 characters and fails at 65. One ending in a newline
// fails too, which shows that the end of the pattern means the end of the text. The stale_after
// limit follows the interval: at the default 10s, one nanosecond less is already refused and is
// printed as 9.999999999s.
INSTANTIATE_TEST_SUITE_P(
    Scalars, ValidationTest,
    testing::Values(
        ValidationCase{"clientID64", [](options& o) { o.ClientID = std::string(64, 'a'); }, ""},
        ValidationCase{"clientIDChars", [](options& o) { o.ClientID = "Az09._-"; }, ""},
        ValidationCase{
            "clientID65", [](options& o) { o.ClientID = std::string(65, 'a'); },
            "client_id \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" must be 1 to 64 "
            "letters, digits, '.', '_' or '-'"},
        ValidationCase{"clientIDEmpty", [](options& o) { o.ClientID = ""; },
                       "client_id \"\" must be 1 to 64 letters, digits, '.', '_' or '-'"},
        ValidationCase{"clientIDBlank", [](options& o) { o.ClientID = "a b"; },
                       "client_id \"a b\" must be 1 to 64 letters, digits, '.', '_' or '-'"},
        ValidationCase{"clientIDColon", [](options& o) { o.ClientID = "a:b"; },
                       "client_id \"a:b\" must be 1 to 64 letters, digits, '.', '_' or '-'"},
        ValidationCase{"clientIDNewline", [](options& o) { o.ClientID = "ab\n"; },
                       "client_id \"ab\\n\" must be 1 to 64 letters, digits, '.', '_' or '-'"},
        ValidationCase{"interval2s", [](options& o) { o.Interval = 2 * base::kSecond; }, ""},
        ValidationCase{"interval5m", [](options& o) { o.Interval = 5 * base::kMinute; }, ""},
        ValidationCase{"interval1s", [](options& o) { o.Interval = base::kSecond; },
                       "interval 1s must be from 2s to 5m"},
        ValidationCase{"interval301s", [](options& o) { o.Interval = 301 * base::kSecond; },
                       "interval 5m1s must be from 2s to 5m"},
        ValidationCase{"staleEqualsInterval", [](options& o) { o.StaleAfter = o.Interval; }, ""},
        ValidationCase{"staleBelowInterval", [](options& o) { o.StaleAfter = o.Interval - base::kNanosecond; },
                       "stale_after 9.999999999s must be from the interval to 168h"},
        ValidationCase{"stale168h", [](options& o) { o.StaleAfter = 168 * base::kHour; }, ""},
        ValidationCase{"staleAbove168h", [](options& o) { o.StaleAfter = 168 * base::kHour + base::kSecond; },
                       "stale_after 168h0m1s must be from the interval to 168h"},
        ValidationCase{"maxTopicsZero", [](options& o) { o.MaxTopics = 0; }, "max_topics 0 must be from 1 to 20000"},
        ValidationCase{"maxTopicsBounds",
                       [](options& o) {
                         // The highest number of topics and the lowest number of groups are tried
                         // together, as both must pass.
                         o.MaxTopics = 20000;
                         o.MaxGroups = 1;
                       },
                       ""},
        ValidationCase{"maxTopicsNegative", [](options& o) { o.MaxTopics = -5; },
                       "max_topics -5 must be from 1 to 20000"},
        ValidationCase{"maxGroups5001", [](options& o) { o.MaxGroups = 5001; },
                       "max_groups 5001 must be from 1 to 5000"},
        ValidationCase{"maxGroupsNegative", [](options& o) { o.MaxGroups = -1; },
                       "max_groups -1 must be from 1 to 5000"},
        ValidationCase{"firstScalarOnly",
                       [](options& o) {
                         // Both values are out of range, but checkScalars returns at the interval
                         // and does not reach max_topics.
                         o.Interval = base::kSecond;
                         o.MaxTopics = 0;
                       },
                       "interval 1s must be from 2s to 5m"}),
    [](const auto& info) { return std::string(info.param.name); });

// RE2 has no back-references, so "(a)\1" does not compile. The pattern "a)|(b" would compile once
// put inside the anchoring group and is refused because it is unsound on its own. The huge pattern
// is one parenthesis and 3 << 20 letters, 3145729 bytes in all; its message shows the first 256 of
// them, the parenthesis and 255 letters.
INSTANTIATE_TEST_SUITE_P(
    Patterns, ValidationTest,
    testing::Values(ValidationCase{"empty", [](options& o) { o.Topics = {""}; }, "topics: \"\" isn't a regexp"},
                    ValidationCase{"unclosed", [](options& o) { o.Groups = {"a("}; }, "groups: \"a(\" isn't a regexp"},
                    ValidationCase{"backReference", [](options& o) { o.Topics = {"(a)\\1"}; },
                                   "topics: \"(a)\\\\1\" isn't a regexp"},
                    ValidationCase{"breaksOutOfTheGroup", [](options& o) { o.Topics = {"a)|(b"}; },
                                   "topics: \"a)|(b\" isn't a regexp"},
                    ValidationCase{"several",
                                   [](options& o) {
                                     // Each bad pattern gets its own line, topics before groups
                                     // and in list order within them. The two good ones add
                                     // nothing.
                                     o.Topics = {"ok", "(", "[", "fine.*"};
                                     o.Groups = {"*"};
                                   },
                                   "topics: \"(\" isn't a regexp\ntopics: \"[\" isn't a regexp\ngroups: \"*\" "
                                   "isn't a regexp"},
                    // A huge pattern is quoted by its start, so that the message
                    // still fits in the status the host receives.
                    ValidationCase{"hugeQuotedByItsStart",
                                   [](options& o) { o.Topics = {"(" + std::string(3 << 20, 'a')}; },
                                   "topics: \"(" + std::string(255, 'a') + "\"... (3145729 bytes) isn't a regexp"}),
    [](const auto& info) { return std::string(info.param.name); });

// Breaks one rule in each group, so that the message shows the order in which validate runs them.
// The joined error must also keep its parts, so that callers can still recognize a single problem
// in it.
TEST(OptionsTest, EveryGroupReportsInOrderAndEachPartStaysReachable) {
  options o = valid();
  o.Topics = {"("};
  // Seventeen different entries break only the limit of 16.
  o.Brokers = brokers(17);
  o.CAFile = "ca.pem";
  // A username without a mechanism gives the SASL line. The secret set below would lead to that
  // same line, not to a second one, because checkSASL returns once.
  o.Username = "u";
  o.Interval = base::kSecond;
  // Two sources at once, which gives the last line, from the secret options.
  o.SecretOptions.SecretFile = "a";
  o.SecretOptions.SecretEnv = "b";
  base::Error err = o.validate();
  EXPECT_EQ(err.Text(),
            "topics: \"(\" isn't a regexp\n"
            "brokers: 17 named, at most 16\n"
            "ca_file, cert_file and key_file need tls: true\n"
            "a username or password needs sasl: PLAIN, SCRAM-SHA-256, SCRAM-SHA-512\n"
            "interval 1s must be from 2s to 5m\n"
            "set only one of secret_file, secret_env or secret_keyring");
  // One cause for the pattern and one for each of the five checks after it.
  ASSERT_EQ(err.Causes().size(), 6u);
  // Looks every part up in the joined error by identity of the error and not by its text.
  for (const base::Error& part : err.Causes()) EXPECT_TRUE(base::Is(err, part));
}

// TLS, SASL and the secret options have nothing to report here. Their empty results must leave
// neither a blank line nor a stray separator between the three that remain.
TEST(OptionsTest, BadPatternBrokersAndIntervalGiveThreeLines) {
  options o = valid();
  o.Topics = {"a["};
  o.Brokers = brokers(17);
  o.Interval = base::kSecond;
  EXPECT_EQ(o.validate().Text(),
            "topics: \"a[\" isn't a regexp\nbrokers: 17 named, at most 16\ninterval 1s must be from 2s to 5m");
}

// Runs each name through validation and selection together, so the rows show what a user's pattern
// means: it must cover the whole name, and case counts unless the pattern says (?i).
TEST(OptionsTest, TopicWanted) {
  // Stands for one question: with these patterns and this setting of Internal, is the topic
  // watched?
  struct Case {
    std::vector<std::string> patterns;
    bool internal;
    const char* topic;
    bool want;
  };
  // A single leading underscore is an ordinary name; only two mark a topic as internal. The
  // pattern "a|b" takes "a" and "b" but not "ab", since the alternatives are anchored as one
  // group. The last row shows that Internal only lifts the bar on "__" names: the patterns still
  // have to match.
  for (const Case& c : std::vector<Case>{
           {{}, false, "orders", true},
           {{}, false, "__consumer_offsets", false},
           {{}, true, "__consumer_offsets", true},
           {{}, false, "_single", true},
           {{"orders"}, false, "orders", true},
           {{"orders"}, false, "orders-eu", false},
           {{"orders"}, false, "my-orders", false},
           {{"orders.*"}, false, "orders-eu", true},
           {{"a|b"}, false, "a", true},
           {{"a|b"}, false, "b", true},
           {{"a|b"}, false, "ab", false},
           {{"ORDERS"}, false, "orders", false},
           {{"(?i)ORDERS"}, false, "orders", true},
           {{"x", "orders"}, false, "orders", true},
           {{"orders"}, false, "orders\n", false},
           {{".*"}, false, "__consumer_offsets", false},
           {{"__.*"}, true, "__consumer_offsets", true},
           {{"orders"}, true, "__consumer_offsets", false},
       }) {
    // Fresh options for each row, so no compiled pattern is carried over from the one before.
    options o = valid();
    o.Topics = c.patterns;
    o.Internal = c.internal;
    // Compiles the row's patterns. If this fails the test stops, as the selection below would be
    // judged on an incomplete list.
    ASSERT_FALSE(o.validate());
    EXPECT_EQ(o.topicWanted(c.topic), c.want) << c.topic << " internal " << c.internal;
  }
}

// Starts without patterns, when any group is wanted, even one whose name begins with "__". That
// prefix matters only for topics.
TEST(OptionsTest, GroupWanted) {
  options o = valid();
  ASSERT_FALSE(o.validate());
  EXPECT_TRUE(o.groupWanted("anything"));
  EXPECT_TRUE(o.groupWanted("__internal-looking"));
  // Setting Groups alone changes nothing in the selection; the second validate replaces the
  // compiled list.
  o.Groups = {"billing-.*", "audit"};
  ASSERT_FALSE(o.validate());
  EXPECT_TRUE(o.groupWanted("billing-eu"));
  EXPECT_TRUE(o.groupWanted("audit"));
  // This name has something after a match and the next one something before it, so both ends of
  // the anchoring are tried.
  EXPECT_FALSE(o.groupWanted("audit-2"));
  EXPECT_FALSE(o.groupWanted("xbilling-eu"));
}

// A copy made after validation can select topics at once, with no validate of its own.
TEST(OptionsTest, CopiesShareTheCompiledPatterns) {
  options o = valid();
  o.Topics = {"orders"};
  ASSERT_FALSE(o.validate());
  // Copies the vector of shared pointers, so both objects refer to the same compiled regexps.
  options copy = o;
  EXPECT_TRUE(copy.topicWanted("orders"));
  EXPECT_FALSE(copy.topicWanted("payments"));
  // Compares the pointers: equal ones mean that nothing was compiled again, which the two
  // selections above could not show.
  EXPECT_EQ(copy.topics[0], o.topics[0]);
}

}  // namespace
}  // namespace kafka

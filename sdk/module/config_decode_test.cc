/*
 * Runs small YAML texts through Config::Decode, and node trees straight through checkKnown, opaque
 * and yamlFields, against the record types declared here. WithOptions parses a text and places its
 * root node in a Config, which a test then decodes into a fresh record. The expected errors fix an
 * order of work: the root's kind is tested first, then unknown keys are looked for, and values are
 * stored only after that. Error texts are mostly compared word for word, so a change to a field
 * table here also changes the messages the tests expect.
 */
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/module/config.h"
#include "sdk/module/config_check.h"
#include "yaml/parse.h"

namespace module {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Options shaped like a real module's: nested and inlined records, lists,
// maps, a raw node, a self-decoding value, a pointer and internal state.
struct Secrets {
  std::string secret_file;
  std::string secret_env;
  static yaml::FieldTable YamlFields() {
    return yaml::Fields({
        yaml::Field("secret_file", &Secrets::secret_file),
        yaml::Field("secret_env", &Secrets::secret_env),
    });
  }
};

// Stands in three positions in Options, as a direct field, an optional and a map value, so that
// one unknown key can be followed through each: tls.verify, backup_tls.verify and
// clusters.east.cert all list the same accepted keys.
struct TLS {
  bool enabled = false;
  std::string ca;
  static yaml::FieldTable YamlFields() {
    return yaml::Fields({yaml::Field("enabled", &TLS::enabled), yaml::Field("ca", &TLS::ca)});
  }
};

struct Item {
  std::string name;
  static yaml::FieldTable YamlFields() { return yaml::Fields({yaml::Field("name", &Item::name)}); }
};

struct Mode {
  std::string text;
  // Accepts a node of any kind without failing: {free: form} leaves "mapping", a scalar leaves its
  // own text. The type has no field table, and the key check treats it as opaque, so keys below it
  // stay free.
  base::Error DecodeYAML(const yaml::Node& node) {
    text = node.kind == yaml::kMapping ? "mapping" : node.value;
    return base::Error();
  }
};

// State kept beside the options that YAML knows nothing about.
struct CompiledPattern {
  const void* program = nullptr;
};

struct Options {
  std::vector<std::string> brokers;
  TLS tls;
  std::optional<TLS> backup_tls;
  std::vector<Item> items;
  std::map<std::string, TLS> clusters;
  std::map<std::string, std::string> labels;
  yaml::Node extra;
  Mode mode;
  // This default and the next are not zero, so a test can tell a field that kept its default from
  // one that was cleared.
  base::Duration interval = 10 * base::kSecond;
  int max_topics = 2000;
  // Inlined: its two keys stand at the root beside brokers and tls, and errors list them without a
  // "secrets." prefix.
  Secrets secrets;
  // Marked Internal in the table, so no key reaches it: Find("compiled") gives null and kWant
  // leaves it out.
  std::vector<std::unique_ptr<CompiledPattern>> compiled;

  static yaml::FieldTable YamlFields() {
    return yaml::Fields({
        yaml::Field("brokers", &Options::brokers),
        yaml::Field("tls", &Options::tls),
        yaml::Field("backup_tls", &Options::backup_tls),
        yaml::Field("items", &Options::items),
        yaml::Field("clusters", &Options::clusters),
        yaml::Field("labels", &Options::labels),
        yaml::Field("extra", &Options::extra),
        yaml::Field("mode", &Options::mode),
        yaml::Field("interval", &Options::interval),
        yaml::Field("max_topics", &Options::max_topics),
        yaml::Inline(&Options::secrets),
        yaml::Internal(&Options::compiled),
    });
  }
};

// The accepted root keys in ascending order, as the errors print them, not in the order of
// YamlFields. A field added to Options needs its key here at its sorted place, or the root-level
// cases of the unknown-key test fail.
constexpr const char* kWant =
    "(want backup_tls, brokers, clusters, extra, interval, items, labels, max_topics, mode, "
    "secret_env, secret_file, tls)";

// A configuration whose options are the root of `text`, as the host would
// send them.
Config WithOptions(std::string_view text) {
  yaml::Node doc;
  base::Error err = yaml::Parse(text, &doc);
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so
  // compile only in void functions.
  EXPECT_TRUE(err.ok()) << err;
  Config config;
  config.Name = "kafka-1";
  // The errors expected below count lines from the start of the text, so this 12 must not show up
  // in them.
  config.Line = 12;
  // A document may hold no content; Options then stays a default node, where content[0] would read
  // past the end.
  if (!doc.content.empty()) config.Options = doc.content[0];
  return config;
}

TEST(ConfigDecodeTest, DecodesAKnownTree) {
  Options o;
  base::Error err = WithOptions(
                        "brokers: [a:9092]\n"
                        "tls: {enabled: true, ca: /ca.pem}\n"
                        "items: [{name: x}]\n"
                        "clusters: {east: {ca: /east.pem}}\n"
                        "labels: {any: thing}\n"
                        "extra: {whatever: [1, 2]}\n"
                        "mode: {free: form}\n"
                        "interval: 30s\n"
                        "secret_env: KAFKA_PASSWORD\n")
                        .Decode(&o);
  ASSERT_TRUE(err.ok()) << err;
  EXPECT_THAT(o.brokers, ElementsAre("a:9092"));
  EXPECT_TRUE(o.tls.enabled);
  EXPECT_EQ(o.clusters["east"].ca, "/east.pem");
  EXPECT_EQ(o.extra.kind, yaml::kMapping);
  EXPECT_EQ(o.mode.text, "mapping");
  EXPECT_EQ(o.interval, 30 * base::kSecond);
  // The text has no max_topics, so the declared default must survive a decode that fills other
  // fields.
  EXPECT_EQ(o.max_topics, 2000);
  EXPECT_EQ(o.secrets.secret_env, "KAFKA_PASSWORD");
}

TEST(ConfigDecodeTest, NoOptionsKeepEveryDefault) {
  // An empty text, three spellings of null and an empty mapping all count as no options. The tag
  // matters in the last one: a bare '' is a string, and RootMustBeAMapping expects it to be
  // refused.
  for (const char* text : {"", "~\n", "null\n", "{}\n", "!!null ''\n"}) {
    SCOPED_TRACE(text);
    Options o;
    // The declared default is an empty list, which could not show whether decoding had cleared the
    // field, so a value is put in first.
    o.brokers = {"default:9092"};
    base::Error err = WithOptions(text).Decode(&o);
    ASSERT_TRUE(err.ok()) << err;
    EXPECT_THAT(o.brokers, ElementsAre("default:9092"));
    EXPECT_EQ(o.interval, 10 * base::kSecond);
  }
}

TEST(ConfigDecodeTest, RootMustBeAMapping) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"\n\n- a\n- b\n", "line 3: options must be a mapping"},
      {"\nplain\n", "line 2: options must be a mapping"},
      {"''\n", "line 1: options must be a mapping"},
      {"42\n", "line 1: options must be a mapping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Options o;
    EXPECT_EQ(WithOptions(c.text).Decode(&o).Text(), c.error);
  }
  // A document node at the root is refused too.
  yaml::Node doc;
  ASSERT_TRUE(yaml::Parse("a: 1\n", &doc).ok());
  Config config;
  // The whole document is assigned here, where WithOptions would pass content[0]; that its child
  // is a mapping does not help.
  config.Options = doc;
  Options o;
  EXPECT_EQ(config.Decode(&o).Text(), "line 1: options must be a mapping");
}

TEST(ConfigDecodeTest, UnknownKeysNameLinePathAndAcceptedKeys) {
  struct Case {
    const char* text;
    std::string error;
  };
  // Paths join keys with dots and add list positions, counted from zero, in brackets: the second
  // item's nam becomes items[1].nam. The accepted keys are those of the innermost record. A tab in
  // a key is printed as an escape, and the merge key << is not expanded but reported like any
  // other unknown key.
  const Case cases[] = {
      {"brokers: [a:1]\n\nbroker: a:1\n", std::string("line 3: unknown option \"broker\" ") + kWant},
      {"tls:\n  enabled: true\n  verify: false\n", "line 3: unknown option \"tls.verify\" (want ca, enabled)"},
      {"backup_tls:\n  verify: false\n", "line 2: unknown option \"backup_tls.verify\" (want ca, enabled)"},
      {"items:\n  - name: a\n  - nam: b\n", "line 3: unknown option \"items[1].nam\" (want name)"},
      {"clusters:\n  east:\n    cert: x\n", "line 3: unknown option \"clusters.east.cert\" (want ca, enabled)"},
      {"\"secret\\tfile\": x\n", std::string("line 1: unknown option \"secret\\tfile\" ") + kWant},
      {"<<: {brokers: [a:1]}\n", std::string("line 1: unknown option \"<<\" ") + kWant},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Options o;
    // Differs from the default of 2000, so a record reset to its defaults would be noticed as well
    // as one partly decoded.
    o.max_topics = 7;
    EXPECT_EQ(WithOptions(c.text).Decode(&o).Text(), c.error);
    EXPECT_EQ(o.max_topics, 7);  // untouched: nothing is decoded after a failed check
  }
}

TEST(ConfigDecodeTest, TheFirstUnknownKeyInDocumentOrderIsReported) {
  Options o;
  base::Error err = WithOptions(
                        "tls:\n"
                        "  enabled: true\n"
                        "  bogus1: 1\n"
                        "bogus2: 2\n")
                        .Decode(&o);
  EXPECT_THAT(err.Text(), ::testing::StartsWith("line 3: unknown option \"tls.bogus1\""));
}

TEST(ConfigDecodeTest, AliasToAMappingIsChecked) {
  Options o;
  base::Error err = WithOptions(
                        "labels:\n"
                        "  shared: &t\n"
                        "    enabled: true\n"
                        "    verify: true\n"
                        "tls: *t\n")
                        .Decode(&o);
  // The anchored mapping sits under labels, whose keys are free; through the
  // alias it also stands under tls, a record, where verify is unknown.
  EXPECT_EQ(err.Text(), "line 4: unknown option \"tls.verify\" (want ca, enabled)");
}

// Only the keys directly in a map are free; records held as map values are still checked, as
// clusters.east.cert shows in the unknown-key test. A raw node and a self-decoding value end the
// check for everything below them.
TEST(ConfigDecodeTest, FreeKeysBelowMapsNodesAndSelfDecodingTypes) {
  Options o;
  base::Error err = WithOptions(
                        "labels: {anything: x, goes: y}\n"
                        "extra: {deep: {er: [1, {still: free}]}}\n"
                        "mode: {free: form}\n")
                        .Decode(&o);
  EXPECT_TRUE(err.ok()) << err;
}

TEST(ConfigDecodeTest, KindMismatchesFallToTheOrdinaryDecoding) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"tls: [1]\n", "line 1: cannot decode a list into a mapping for \"tls\""},
      {"items: {name: x}\n", "line 1: cannot decode a mapping into a list for \"items\""},
      {"interval: 30\n",
       "line 1: cannot decode 30 into a duration for \"interval\": a duration needs a unit (ns, "
       "us, ms, s, m or h), such as 30s"},
      {"max_topics: many\n", "line 1: cannot decode \"many\" into an integer for \"max_topics\""},
      {"brokers: [a]\nbrokers: [b]\n", "line 2: key \"brokers\" is given twice, first on line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Options o;
    EXPECT_EQ(WithOptions(c.text).Decode(&o).Text(), c.error);
  }
}

// Each level lists the one before ten times: seven levels name 10^7 strings
// in a few hundred bytes.
std::string AliasBomb() {
  // Level a holds 10 strings, b 100, and so on up to g with 10^7. Each level refers only to the
  // letter before it, so every anchor is defined before its aliases.
  std::string text = "levels:\n  a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'g'; ++level) {
    // The cast keeps the second argument a char: level - 1 is an int, which fmt would print as 97
    // instead of a.
    text += fmt::format("  {0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n", level,
                        static_cast<char>(level - 1));
  }
  return text;
}

template <typename T>
using List = std::vector<T>;

struct Deep {
  // Seven nested lists match level g: a is one list of strings, b a list of those, and g the
  // seventh. Adding a level to AliasBomb calls for one more List here.
  std::map<std::string, List<List<List<List<List<List<List<std::string>>>>>>>> levels;
  static yaml::FieldTable YamlFields() { return yaml::Fields({yaml::Field("levels", &Deep::levels)}); }
};

TEST(ConfigCheckTest, RunawayAliasExpansionIsRefusedByTheCheckToo) {
  const std::string text = AliasBomb();
  yaml::Node doc;
  // Parsing must succeed, since the refusal under test comes from following the aliases, not from
  // reading them.
  ASSERT_TRUE(yaml::Parse(text, &doc).ok());
  const char* want = "the document's aliases expand to far more values than it holds";
  // The check stops as the decoding would, rather than walk every alias.
  EXPECT_THAT(checkKnown(doc.content[0], yaml::TypeOf<Deep>(), "").Text(), HasSubstr(want));
  Deep d;
  base::Error err = WithOptions(text).Decode(&d);
  // MatchesRegex has to match the whole text, so this also requires a line number in front, while
  // leaving open which line it is.
  EXPECT_THAT(err.Text(), ::testing::MatchesRegex("line [0-9]+: the document's aliases .*"));
  EXPECT_THAT(err.Text(), HasSubstr(want));
}

TEST(ConfigCheckTest, TypeDescriptions) {
  EXPECT_TRUE(opaque(yaml::TypeOf<yaml::Node>()));
  EXPECT_TRUE(opaque(yaml::TypeOf<Mode>()));
  EXPECT_FALSE(opaque(yaml::TypeOf<Options>()));
  // A string has no fields either, yet it is not opaque: lacking a field table is not enough.
  EXPECT_FALSE(opaque(yaml::TypeOf<std::string>()));
  // Keys come back sorted, although TLS lists enabled first.
  EXPECT_THAT(yamlFields(yaml::TypeOf<TLS>()).Keys(), ElementsAre("ca", "enabled"));
  EXPECT_EQ(yamlFields(yaml::TypeOf<Options>()).Find("compiled"), nullptr);
  EXPECT_NE(yamlFields(yaml::TypeOf<Options>()).Find("secret_file"), nullptr);
}

TEST(ConfigCheckTest, PathsStartWhereTheCallerSays) {
  yaml::Node doc;
  ASSERT_TRUE(yaml::Parse("- {name: a}\n- {nme: b}\n", &doc).ok());
  // The list is the root of this tree, so "items" comes from the argument alone; the index is
  // joined to it without a dot.
  base::Error err = checkKnown(doc.content[0], yaml::TypeOf<std::vector<Item>>(), "items");
  EXPECT_EQ(err.Text(), "line 2: unknown option \"items[1].nme\" (want name)");
}

}  // namespace
}  // namespace module

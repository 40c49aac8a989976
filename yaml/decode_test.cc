/*
 * Checks Decode from YAML text to C++ value: text is parsed into a node, the node is decoded into
 * a target, and then the target or the exact error text is compared. Options, with the small
 * records it holds, has a field for each family of target type, so most tests feed it a few lines
 * and look at the fields they touch. Its defaults matter as much as the input, since many tests
 * tell "kept", "cleared" and "written" apart by them. The closing tests look at the field tables
 * and type descriptions directly, and at tags that stop the program.
 */
#include "yaml/decode.h"

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "yaml/parse.h"

namespace yaml {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// A parse error is recorded with EXPECT, so the caller still runs on whatever Parse left in the
// node; the first failure printed is the one to read.
Node MustParse(std::string_view text) {
  Node doc;
  base::Error err = Parse(text, &doc);
  EXPECT_TRUE(err.ok()) << err;
  return doc;
}

// A value that reads itself: "host:port".
struct Endpoint {
  std::string host;
  int port = 0;
  base::Error DecodeYAML(const Node& node) {
    // Searching from the right splits at the last colon, so "::1:80" would give host "::1" and
    // port 80.
    size_t colon = node.value.rfind(':');
    if (node.kind != kScalar || colon == std::string::npos) {
      return base::Error::New("want host:port");
    }
    host = node.value.substr(0, colon);
    port = std::stoi(node.value.substr(colon + 1));
    return base::Error();
  }
};

// Options inlines this record, so its keys are written at the top level and errors say "user", not
// "credentials.user".
struct Credentials {
  std::string user;
  std::string password_file;
  static FieldTable YamlFields() {
    return Fields({
        Field("user", &Credentials::user),
        Field("password_file", &Credentials::password_file),
    });
  }
};

struct TLS {
  bool enabled = false;
  // The default is not empty so that a test can see an absent key leave it alone.
  std::string ca = "/etc/ssl/ca.pem";
  static FieldTable YamlFields() {
    return Fields({
        Field("enabled", &TLS::enabled),
        Field("ca,omitempty", &TLS::ca),
    });
  }
};

struct Item {
  std::string name;
  // Each list item starts as a value-initialized Item, so an item that omits the key ends with
  // weight 1, not 0.
  int weight = 1;
  static FieldTable YamlFields() { return Fields({Field("name", &Item::name), Field("weight", &Item::weight)}); }
};

// Fields start with recognizable values where a test must notice that one was kept. When a default
// changes, the null, merge and zero-node tests that compare against it change too.
struct Options {
  std::vector<std::string> brokers;
  bool verbose = false;
  int max_topics = 2000;
  uint16_t port = 9092;
  double ratio = 0.5;
  base::Duration interval = 10 * base::kSecond;
  TLS tls;
  std::vector<Item> items;
  // Starts with an entry so that merging shows: decoding {env: prod} leaves both env and team.
  std::map<std::string, std::string> labels = {{"team", "core"}};
  std::optional<int> limit;
  std::unique_ptr<TLS> extra_tls;
  Node raw;
  Endpoint endpoint;
  std::array<int, 2> pair = {0, 0};
  Credentials credentials;
  // Listed with Internal and so without a key; 42 must survive every decode.
  std::vector<int> compiled = {42};
  // Its tag is "-", which makes Field add nothing to the table, the same result that Internal
  // gives.
  std::string ignored = "kept";

  // Inline adds user and password_file as if they were declared here, each reached by first
  // stepping to credentials and then to the member inside it.
  static FieldTable YamlFields() {
    return Fields({
        Field("brokers", &Options::brokers),
        Field("verbose", &Options::verbose),
        Field("max_topics", &Options::max_topics),
        Field("port", &Options::port),
        Field("ratio", &Options::ratio),
        Field("interval", &Options::interval),
        Field("tls", &Options::tls),
        Field("items", &Options::items),
        Field("labels", &Options::labels),
        Field("limit", &Options::limit),
        Field("extra_tls", &Options::extra_tls),
        Field("raw", &Options::raw),
        Field("endpoint", &Options::endpoint),
        Field("pair", &Options::pair),
        Inline(&Options::credentials),
        Internal(&Options::compiled),
        Field("-", &Options::ignored),
    });
  }
};

base::Error DecodeText(std::string_view text, Options* options) { return Decode(MustParse(text), options); }

TEST(DecodeTest, FillsEveryKindOfField) {
  Options o;
  base::Error err = DecodeText(
      "brokers: [a:9092, b:9092]\n"
      "verbose: true\n"
      "max_topics: 0x10\n"
      "port: 9093\n"
      "ratio: 1\n"
      "interval: 1m30s\n"
      "tls:\n"
      "  enabled: yes\n"
      "items:\n"
      "  - name: first\n"
      "  - name: second\n"
      "    weight: -3\n"
      "labels: {env: prod}\n"
      "limit: 7\n"
      "extra_tls: {ca: /x}\n"
      "raw: {anything: [goes, here]}\n"
      "endpoint: db:5432\n"
      "pair: [3, 4]\n"
      "user: alice\n"
      "password_file: ~/pw\n",
      &o);
  ASSERT_TRUE(err.ok()) << err;
  EXPECT_THAT(o.brokers, ElementsAre("a:9092", "b:9092"));
  EXPECT_TRUE(o.verbose);
  EXPECT_EQ(o.max_topics, 16);
  EXPECT_EQ(o.port, 9093);
  // The text is an integer, but a double field takes it.
  EXPECT_EQ(o.ratio, 1.0);
  // 1m30s is 60 + 30 = 90 seconds.
  EXPECT_EQ(o.interval, 90 * base::kSecond);
  EXPECT_TRUE(o.tls.enabled);
  EXPECT_EQ(o.tls.ca, "/etc/ssl/ca.pem");  // absent key: default kept
  ASSERT_EQ(o.items.size(), 2u);
  EXPECT_EQ(o.items[0].name, "first");
  // The first item has no weight key and keeps the default of a fresh Item.
  EXPECT_EQ(o.items[0].weight, 1);
  EXPECT_EQ(o.items[1].weight, -3);
  // The team entry comes from the default value of labels; std::map iterates in key order, so env
  // comes first.
  EXPECT_THAT(o.labels, ElementsAre(Pair("env", "prod"), Pair("team", "core")));
  EXPECT_EQ(o.limit, 7);
  ASSERT_NE(o.extra_tls, nullptr);
  EXPECT_EQ(o.extra_tls->ca, "/x");
  // The pointer was null, so a new TLS was made for it and the key not given has that record's
  // default.
  EXPECT_FALSE(o.extra_tls->enabled);
  EXPECT_EQ(o.raw.kind, kMapping);
  EXPECT_EQ(o.raw.line, 16);
  EXPECT_EQ(o.endpoint.host, "db");
  EXPECT_EQ(o.endpoint.port, 5432);
  EXPECT_EQ(o.pair, (std::array<int, 2>{3, 4}));
  EXPECT_EQ(o.credentials.user, "alice");
  // A tilde is null only when it is the whole plain scalar; here it is part of a string.
  EXPECT_EQ(o.credentials.password_file, "~/pw");
  EXPECT_THAT(o.compiled, ElementsAre(42));
  EXPECT_EQ(o.ignored, "kept");
}

TEST(DecodeTest, AnyScalarReadsAsAString) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The string is the scalar's text as written, not a value printed back: 1.50 keeps its zero and
  // 0x10 is not turned into 16. The block scalar keeps its final newline.
  const Case cases[] = {
      {"v: 123", "123"},
      {"v: true", "true"},
      {"v: 1.50", "1.50"},
      {"v: '0x10'", "0x10"},
      {"v: 2024-05-01", "2024-05-01"},
      {"v: |\n  a\n", "a\n"},
      {"v: !!str 7", "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::map<std::string, std::string> m;
    ASSERT_TRUE(Decode(MustParse(c.text), &m).ok());
    EXPECT_EQ(m["v"], c.want);
  }
}

TEST(DecodeTest, Integers) {
  struct Case {
    const char* text;
    int64_t want;
  };
  // Both 0o17 and 017 are octal, 1 * 8 + 7 = 15. 1e3 is accepted because its value is whole, and
  // the !!int tag lets a quoted 5 count as an integer, which plain quoting would prevent. The last
  // case is the lowest int64_t, whose magnitude does not fit in a positive int64_t.
  const Case cases[] = {
      {"12", 12},  {"-12", -12},    {"+12", 12},   {"0x1f", 31},     {"0o17", 15}, {"017", 15},
      {"0b11", 3}, {"1_000", 1000}, {"1e3", 1000}, {"!!int '5'", 5}, {"-0", 0},    {"-9223372036854775808", INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No case expects -1, so a target that was never written fails the comparison.
    int64_t got = -1;
    base::Error err = Decode(MustParse(c.text), &got);
    ASSERT_TRUE(err.ok()) << err;
    EXPECT_EQ(got, c.want);
  }
}

TEST(DecodeTest, Floats) {
  struct Case {
    const char* text;
    double want;
  };
  const Case cases[] = {
      {"1.5", 1.5},       {"-2", -2},           {".5", 0.5},      {"1e-3", 0.001},
      {".inf", INFINITY}, {"-.Inf", -INFINITY}, {"!!float 3", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double got = -1;
    ASSERT_TRUE(Decode(MustParse(c.text), &got).ok());
    EXPECT_EQ(got, c.want);
  }
  // NaN is unequal to itself, so it cannot join the table above, which compares with EXPECT_EQ.
  double nan = 0;
  ASSERT_TRUE(Decode(MustParse(".nan"), &nan).ok());
  EXPECT_TRUE(std::isnan(nan));
  // A float is decoded as a double and then narrowed; 0.25 is exact in both, so equality is a fair
  // check.
  float small = 0;
  ASSERT_TRUE(Decode(MustParse("0.25"), &small).ok());
  EXPECT_EQ(small, 0.25f);
}

TEST(DecodeTest, Booleans) {
  const char* truths[] = {"true", "True", "TRUE", "yes", "on", "Y"};
  const char* lies[] = {"false", "FALSE", "no", "Off", "n"};
  for (const char* text : truths) {
    // Starts at the opposite of the expected value, so a decode that succeeds without writing is
    // caught.
    bool got = false;
    ASSERT_TRUE(Decode(MustParse(text), &got).ok()) << text;
    EXPECT_TRUE(got) << text;
  }
  for (const char* text : lies) {
    bool got = true;
    ASSERT_TRUE(Decode(MustParse(text), &got).ok()) << text;
    EXPECT_FALSE(got) << text;
  }
}

TEST(DecodeTest, Durations) {
  struct Case {
    const char* text;
    base::Duration want;
  };
  // A unit is required except for zero, and quotes make no difference: 1.5h is 90 minutes and
  // "45s" reads like 45s.
  const Case cases[] = {
      {"30s", 30 * base::kSecond},     {"1m30s", 90 * base::kSecond},       {"2h", 2 * base::kHour},
      {"1.5h", 90 * base::kMinute},    {"500ms", 500 * base::kMillisecond}, {"'0'", base::Duration(0)},
      {"\"45s\"", 45 * base::kSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at -1 so that the '0' case proves a zero was written.
    base::Duration got{-1};
    base::Error err = Decode(MustParse(c.text), &got);
    ASSERT_TRUE(err.ok()) << err;
    EXPECT_EQ(got, c.want);
  }
}

TEST(DecodeTest, ErrorsNameLineValueTypeAndPath) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Strings are shown in quotes and other scalars bare, so the message tells '5' from 5. The
  // limits come from the field's own C++ type: uint16_t gives 0 to 65535 for port. Paths grow with
  // nesting, by a dot for a key and a zero-based index for an item, so the second item's weight is
  // items[1].weight, while the line is that of the bad value itself.
  const Case cases[] = {
      {"verbose: false\nmax_topics: abc\n", "line 2: cannot decode \"abc\" into an integer for \"max_topics\""},
      {"max_topics: 1.5\n", "line 1: cannot decode 1.5 into an integer for \"max_topics\": not a whole number"},
      {"max_topics: 99999999999\n",
       "line 1: cannot decode 99999999999 into an integer for \"max_topics\": out of range "
       "(-2147483648 to 2147483647)"},
      {"max_topics: true\n", "line 1: cannot decode true into an integer for \"max_topics\""},
      {"max_topics: '5'\n", "line 1: cannot decode \"5\" into an integer for \"max_topics\""},
      {"port: -1\n", "line 1: cannot decode -1 into an integer for \"port\": out of range (0 to 65535)"},
      {"port: 65536\n", "line 1: cannot decode 65536 into an integer for \"port\": out of range (0 to 65535)"},
      {"interval: 30\n",
       "line 1: cannot decode 30 into a duration for \"interval\": a duration needs a unit (ns, "
       "us, ms, s, m or h), such as 30s"},
      {"interval: '30'\n",
       "line 1: cannot decode \"30\" into a duration for \"interval\": a duration needs a unit "
       "(ns, us, ms, s, m or h), such as 30s"},
      {"interval: 10x\n",
       "line 1: cannot decode \"10x\" into a duration for \"interval\": unknown unit \"x\"; use "
       "ns, us, ms, s, m or h"},
      {"interval: [1s]\n", "line 1: cannot decode a list into a duration for \"interval\""},
      {"verbose: maybe\n", "line 1: cannot decode \"maybe\" into a boolean for \"verbose\""},
      {"ratio: fast\n", "line 1: cannot decode \"fast\" into a number for \"ratio\""},
      {"brokers: a:9092\n", "line 1: cannot decode \"a:9092\" into a list for \"brokers\""},
      {"brokers:\n  - {host: a}\n", "line 2: cannot decode a mapping into a string for \"brokers[0]\""},
      {"tls: on\n", "line 1: cannot decode \"on\" into a mapping for \"tls\""},
      {"tls:\n  enabled: 2\n", "line 2: cannot decode 2 into a boolean for \"tls.enabled\""},
      {"items:\n  - name: a\n  - weight: x\n", "line 3: cannot decode \"x\" into an integer for \"items[1].weight\""},
      {"labels: [a]\n", "line 1: cannot decode a list into a mapping for \"labels\""},
      {"labels:\n  env: {a: 1}\n", "line 2: cannot decode a mapping into a string for \"labels.env\""},
      {"labels:\n  [a]: b\n", "line 2: cannot use a list as a key in \"labels\""},
      {"limit: x\n", "line 1: cannot decode \"x\" into an integer for \"limit\""},
      {"pair: [1, 2, 3]\n", "line 1: cannot decode a list into a list of 2 items for \"pair\": it has 3 items"},
      {"endpoint: nocolon\n", "line 1: cannot decode \"endpoint\": want host:port"},
      {"max_topics: !!int abc\n", "line 1: cannot read \"abc\" as !!int for \"max_topics\""},
      {"user: [a]\n", "line 1: cannot decode a list into a string for \"user\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh record for each case keeps one input's values out of the next.
    Options o;
    EXPECT_EQ(DecodeText(c.text, &o).Text(), c.error);
  }
}

TEST(DecodeTest, RepeatedKeysAreRefused) {
  Options o;
  EXPECT_EQ(DecodeText("port: 1\nverbose: true\nport: 2\n", &o).Text(),
            "line 3: key \"port\" is given twice, first on line 1");
  EXPECT_EQ(DecodeText("tls:\n  ca: a\n  ca: b\n", &o).Text(),
            "line 3: key \"tls.ca\" is given twice, first on line 2");
  EXPECT_EQ(DecodeText("labels: {x: 1, x: 2}\n", &o).Text(),
            "line 1: key \"labels.x\" is given twice, first on line 1");
}

// One bad value does not stop the others from being decoded; the messages are joined by newlines,
// which is why the later patterns begin with one.
TEST(DecodeTest, ReportsEveryError) {
  Options o;
  base::Error err = DecodeText("port: x\nverbose: 3\ninterval: 5\n", &o);
  EXPECT_THAT(err.Text(), HasSubstr("line 1: "));
  EXPECT_THAT(err.Text(), HasSubstr("\nline 2: "));
  EXPECT_THAT(err.Text(), HasSubstr("\nline 3: "));
}

TEST(DecodeTest, NullKeepsScalarsAndRecordsAndEmptiesCollections) {
  Options o;
  // These fields are set away from empty or default first, otherwise a null that did nothing would
  // look the same as one that cleared or reset them.
  o.brokers = {"x"};
  o.limit = 3;
  o.extra_tls = std::make_unique<TLS>();
  o.tls.enabled = true;
  base::Error err = DecodeText(
      "brokers:\n"
      "verbose: ~\n"
      "max_topics: null\n"
      "interval:\n"
      "tls:\n"
      "labels: ~\n"
      "limit: ~\n"
      "extra_tls: null\n"
      "endpoint: ~\n"
      "user:\n",
      &o);
  ASSERT_TRUE(err.ok()) << err;
  EXPECT_TRUE(o.brokers.empty());
  EXPECT_FALSE(o.verbose);
  EXPECT_EQ(o.max_topics, 2000);
  EXPECT_EQ(o.interval, 10 * base::kSecond);
  // A null record is left whole, so the value set above stays; it is not reset to a default TLS.
  EXPECT_TRUE(o.tls.enabled);
  EXPECT_TRUE(o.labels.empty());
  EXPECT_FALSE(o.limit.has_value());
  EXPECT_EQ(o.extra_tls, nullptr);
  EXPECT_EQ(o.credentials.user, "");
}

// A vector is built anew and then assigned over the old one, so none of the three old brokers
// remain. A map is updated entry by entry, so keys the text does not name stay.
TEST(DecodeTest, ListsAreReplacedMapsAreMerged) {
  Options o;
  o.brokers = {"old1", "old2", "old3"};
  ASSERT_TRUE(DecodeText("brokers: [new]\nlabels: {env: prod}\n", &o).ok());
  EXPECT_THAT(o.brokers, ElementsAre("new"));
  EXPECT_THAT(o.labels, ElementsAre(Pair("env", "prod"), Pair("team", "core")));
}

TEST(DecodeTest, UnknownKeysAreSkipped) {
  Options o;
  // Unknown keys are tried at the top level and inside a nested record, where the known key after
  // the unknown one must still be read.
  ASSERT_TRUE(DecodeText("nonsense: 1\ntls: {verify: true, enabled: true}\n", &o).ok());
  EXPECT_TRUE(o.tls.enabled);
}

TEST(DecodeTest, AliasesAreFollowed) {
  Options o;
  // The keys defaults and hosts are unknown to Options and are skipped, yet the anchors under them
  // can still be used by later aliases.
  base::Error err = DecodeText(
      "defaults: &tls {enabled: true, ca: /shared}\n"
      "hosts: &hosts [a:1, b:2]\n"
      "tls: *tls\n"
      "brokers: *hosts\n"
      "raw: *tls\n"
      "items:\n"
      "  - &item {name: x}\n"
      "  - *item\n",
      &o);
  ASSERT_TRUE(err.ok()) << err;
  EXPECT_TRUE(o.tls.enabled);
  EXPECT_EQ(o.tls.ca, "/shared");
  EXPECT_THAT(o.brokers, ElementsAre("a:1", "b:2"));
  // A raw node is kept as it stands: the alias itself.
  EXPECT_EQ(o.raw.kind, kAlias);
  ASSERT_NE(o.raw.alias, nullptr);
  EXPECT_EQ(o.raw.alias->kind, kMapping);
  ASSERT_EQ(o.items.size(), 2u);
  EXPECT_EQ(o.items[1].name, "x");
}

TEST(DecodeTest, ErrorBehindAnAliasNamesTheTarget) {
  // The line is where the anchored value abc stands, but the path is that of the field the alias
  // was meant for. The key x is unknown, so it adds no error of its own.
  Options o;
  EXPECT_EQ(DecodeText("x: &n abc\nmax_topics: *n\n", &o).Text(),
            "line 1: cannot decode \"abc\" into an integer for \"max_topics\"");
}

TEST(DecodeTest, RefusesRunawayAliasExpansion) {
  // Each level lists the one before ten times: 10^6 strings from a few lines.
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Level a holds 10 strings, b 10 * 10 = 100, and so on up to f with 10^6. The second placeholder
  // is the letter before, so b is written as ten copies of *a.
  for (char level = 'b'; level <= 'f'; ++level) {
    text += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n", level,
                        static_cast<char>(level - 1));
  }
  // Six nested vectors match the depth of f. The keys before it are shallower and do not fit the
  // type, so the check below looks for the message within the text instead of comparing all of it.
  std::map<std::string, std::vector<std::vector<std::vector<std::vector<std::vector<std::vector<std::string>>>>>>> deep;
  base::Error err = Decode(MustParse(text), &deep);
  EXPECT_THAT(err.Text(), HasSubstr("aliases expand to far more values"));
}

TEST(DecodeTest, ZeroNodeLeavesTheTargetAlone) {
  Options o;
  ASSERT_TRUE(Decode(Node(), &o).ok());
  EXPECT_EQ(o.max_topics, 2000);
}

TEST(DecodeTest, DocumentNodesAreSteppedInto) {
  // The root here is a bare scalar under the document node, so no mapping or record is involved.
  int value = 0;
  ASSERT_TRUE(Decode(MustParse("42\n"), &value).ok());
  EXPECT_EQ(value, 42);
}

TEST(FieldTableTest, FollowsTheTagRules) {
  const FieldTable& table = TypeOf<Options>().fields();
  // Keys come back sorted, not in declaration order. The inlined user and password_file are
  // present, while credentials, compiled and ignored are not.
  EXPECT_THAT(table.Keys(),
              ElementsAre("brokers", "endpoint", "extra_tls", "interval", "items", "labels", "limit", "max_topics",
                          "pair", "password_file", "port", "ratio", "raw", "tls", "user", "verbose"));
  // Only inlined records lend their keys to the outer table; ca belongs to tls and is found in
  // that record's own table.
  EXPECT_EQ(table.Find("ca"), nullptr);
  // Comparing addresses works because TypeOf returns the same static object for a given type on
  // each call.
  EXPECT_EQ(TypeOf<TLS>().fields().Find("ca")->type, &TypeOf<std::string>());
}

// Declares two keys twice, once directly and once through the inlined record, with the inlined
// record between the two direct fields. This makes each side win once. The name "creds" has no
// effect, because Field handles inline before it looks at the name.
struct Shadowing {
  std::string first;
  std::string second;
  Credentials credentials;
  static FieldTable YamlFields() {
    return Fields({
        Field("user", &Shadowing::first),
        Field("-,", &Shadowing::second),
        Field("creds,inline", &Shadowing::credentials),
        Field("password_file", &Shadowing::second),
    });
  }
};

// For user the inlined record comes after first and takes the key; for password_file the direct
// field second comes last and takes it back. The losing members stay empty, so a value goes to one
// place only.
TEST(FieldTableTest, LaterFieldWinsAKey) {
  Shadowing s;
  ASSERT_TRUE(Decode(MustParse("user: u\npassword_file: p\n"), &s).ok());
  EXPECT_EQ(s.first, "");
  EXPECT_EQ(s.credentials.user, "u");
  EXPECT_EQ(s.second, "p");
  EXPECT_EQ(s.credentials.password_file, "");
}

TEST(TypeTest, Classes) {
  EXPECT_EQ(TypeOf<std::string>().type_class, TypeClass::kScalar);
  EXPECT_EQ(TypeOf<base::Duration>().type_class, TypeClass::kScalar);
  EXPECT_EQ(TypeOf<Node>().type_class, TypeClass::kOpaque);
  // Opaque because it has DecodeYAML, which MakeType tests before it looks for a field table or a
  // built-in type.
  EXPECT_EQ(TypeOf<Endpoint>().type_class, TypeClass::kOpaque);
  EXPECT_EQ(TypeOf<Options>().type_class, TypeClass::kRecord);
  EXPECT_EQ((TypeOf<std::map<std::string, int>>().type_class), TypeClass::kMap);
  EXPECT_EQ(TypeOf<std::vector<int>>().type_class, TypeClass::kList);
  EXPECT_EQ((TypeOf<std::array<int, 3>>().type_class), TypeClass::kList);
  // Each pointer layer is a type of its own: element() goes from the optional to the unique_ptr,
  // and a second call reaches the TLS record.
  const Type& pointer = TypeOf<std::optional<std::unique_ptr<TLS>>>();
  EXPECT_EQ(pointer.type_class, TypeClass::kPointer);
  EXPECT_EQ(pointer.element().element().type_class, TypeClass::kRecord);
}

}  // namespace
}  // namespace yaml

namespace yaml {
namespace {

// Used only to build bad field specs; it has no field table and is never decoded.
struct Misdeclared {
  int count = 0;
  std::string name;
};

TEST(FieldTableDeathTest, MisdeclaredFieldsStopAtOnce) {
  EXPECT_DEATH(Field("", &Misdeclared::name), "the field needs a key");
  // The tag is a run-time string, so inlining an int compiles and stops the program only when
  // Field runs; Inline would refuse it at compile time. The pattern is a regular expression, hence
  // the escaped parentheses.
  EXPECT_DEATH(Field("count,inline", &Misdeclared::count), "only a record with YamlFields\\(\\) can be inlined");
}

}  // namespace
}  // namespace yaml

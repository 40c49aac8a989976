/*
 * Checks the trees and error texts that Parse and ParseFile produce. MustParse and Root cut the
 * setup down to a text and the node of interest, and the tests then compare kinds, tags, styles,
 * values and positions. Mapping content alternates keys and values, so the value of the pair
 * numbered n from 0 sits at index 2n + 1, which explains the odd indices throughout. Errors are
 * matched by prefix and fragment instead of in full, since much of their wording comes from
 * libyaml or the system.
 */
#include "yaml/parse.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace yaml {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
// parse the caller gets the zero node.
Node MustParse(std::string_view text) {
  Node doc;
  base::Error err = Parse(text, &doc);
  EXPECT_TRUE(err.ok()) << err;
  return doc;
}

// The root of a parsed document.
Node Root(std::string_view text) {
  Node doc = MustParse(text);
  EXPECT_EQ(doc.kind, kDocument);
  EXPECT_EQ(doc.content.size(), 1u);
  // The fallback avoids reading past an empty vector when the size check above has failed.
  return doc.content.empty() ? Node() : doc.content[0];
}

// Positions are counted by hand from the text below, so changing its indentation or lines means
// updating the numbers.
TEST(ParseTest, MappingWithPositions) {
  Node doc = MustParse(
      "# host configuration\n"
      "modules:\n"
      "  - name: kafka-1\n"
      "    options:\n"
      "      brokers: [a:9092, \"b:9092\"]\n"
      "      interval: 30s\n");
  EXPECT_EQ(doc.kind, kDocument);
  EXPECT_EQ(doc.line, 2);
  EXPECT_EQ(doc.column, 1);
  ASSERT_EQ(doc.content.size(), 1u);
  const Node& root = doc.content[0];
  EXPECT_EQ(root.kind, kMapping);
  EXPECT_EQ(root.tag, "!!map");
  EXPECT_EQ(root.style, 0u);
  EXPECT_EQ(root.line, 2);
  EXPECT_EQ(root.column, 1);
  ASSERT_EQ(root.content.size(), 2u);
  EXPECT_EQ(root.content[0].value, "modules");

  const Node& modules = root.content[1];
  EXPECT_EQ(modules.kind, kSequence);
  EXPECT_EQ(modules.tag, "!!seq");
  EXPECT_EQ(modules.line, 3);
  // The sequence starts at its dash in column 3, while the mapping inside the item starts at
  // "name" in column 5.
  EXPECT_EQ(modules.column, 3);

  const Node& module = modules.content[0];
  EXPECT_EQ(module.kind, kMapping);
  EXPECT_EQ(module.line, 3);
  EXPECT_EQ(module.column, 5);
  const Node& options = module.content[3];
  EXPECT_EQ(module.content[2].value, "options");
  EXPECT_EQ(module.content[2].line, 4);
  EXPECT_EQ(module.content[2].column, 5);
  EXPECT_EQ(options.line, 5);
  EXPECT_EQ(options.column, 7);

  const Node& brokers = options.content[1];
  EXPECT_EQ(brokers.kind, kSequence);
  EXPECT_EQ(brokers.style, kFlowStyle);
  EXPECT_EQ(brokers.line, 5);
  // Six spaces, "brokers:" and one more space fill 15 columns, which puts the bracket in column
  // 16.
  EXPECT_EQ(brokers.column, 16);
  ASSERT_EQ(brokers.content.size(), 2u);
  EXPECT_EQ(brokers.content[0].value, "a:9092");
  EXPECT_EQ(brokers.content[0].column, 17);
  EXPECT_EQ(brokers.content[1].value, "b:9092");
  EXPECT_EQ(brokers.content[1].style, kDoubleQuotedStyle);
  // The column of a quoted scalar is that of its opening quote, not of its first character.
  EXPECT_EQ(brokers.content[1].column, 25);

  const Node& interval = options.content[3];
  EXPECT_EQ(interval.value, "30s");
  EXPECT_EQ(interval.tag, "!!str");
  EXPECT_EQ(interval.line, 6);
  EXPECT_EQ(interval.column, 17);
}

TEST(ParseTest, ColumnsCountCharactersNotBytes) {
  // Both ö and ß take two bytes in UTF-8, so counting bytes would put x in column 14.
  Node root = Root("{größe: 1, x: 2}\n");
  EXPECT_EQ(root.content[2].value, "x");
  EXPECT_EQ(root.content[2].column, 12);
}

TEST(ParseTest, ScalarTagsAndStyles) {
  struct Case {
    const char* text;
    const char* tag;
    uint32_t style;
    const char* value;
  };
  // Each row gives the text, then the tag, style and value expected of v. Quoting turns resolution
  // off, an explicit tag wins over both the plain and the quoted default, and a bare "!" changes
  // nothing. The value stays as written for numbers, so 1_000 keeps its underscore, while quoted
  // and block text is already unescaped or folded.
  const Case cases[] = {
      {"v: abc", "!!str", 0, "abc"},
      {"v: 12", "!!int", 0, "12"},
      {"v: -0x1F", "!!int", 0, "-0x1F"},
      {"v: 0o17", "!!int", 0, "0o17"},
      {"v: 1_000", "!!int", 0, "1_000"},
      {"v: 1.5", "!!float", 0, "1.5"},
      {"v: 1e3", "!!float", 0, "1e3"},
      {"v: .inf", "!!float", 0, ".inf"},
      {"v: -.Inf", "!!float", 0, "-.Inf"},
      {"v: .nan", "!!float", 0, ".nan"},
      {"v: true", "!!bool", 0, "true"},
      {"v: FALSE", "!!bool", 0, "FALSE"},
      {"v: yes", "!!str", 0, "yes"},
      {"v: ~", "!!null", 0, "~"},
      {"v:", "!!null", 0, ""},
      {"v: null", "!!null", 0, "null"},
      {"v: 2024-05-01", "!!timestamp", 0, "2024-05-01"},
      {"v: 2024-05-01T12:00:00Z", "!!timestamp", 0, "2024-05-01T12:00:00Z"},
      {"v: 30s", "!!str", 0, "30s"},
      {"v: '12'", "!!str", kSingleQuotedStyle, "12"},
      {"v: \"true\"", "!!str", kDoubleQuotedStyle, "true"},
      {"v: \"a\\tb\"", "!!str", kDoubleQuotedStyle, "a\tb"},
      {"v: |\n  one\n  two\n", "!!str", kLiteralStyle, "one\ntwo\n"},
      {"v: >\n  one\n  two\n", "!!str", kFoldedStyle, "one two\n"},
      {"v: !!str 12", "!!str", kTaggedStyle, "12"},
      {"v: !!int '12'", "!!int", kTaggedStyle | kSingleQuotedStyle, "12"},
      {"v: !<tag:yaml.org,2002:float> 1", "!!float", kTaggedStyle, "1"},
      {"v: !port 80", "!port", kTaggedStyle, "80"},
      {"v: ! 12", "!!int", 0, "12"},
      {"v: ! '12'", "!!str", kSingleQuotedStyle, "12"},
      {"v: <<", "!!merge", 0, "<<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Node root = Root(c.text);
    // Holds for "v:" as well, because libyaml reports a missing value as an empty plain scalar.
    ASSERT_EQ(root.content.size(), 2u);
    const Node& v = root.content[1];
    EXPECT_EQ(v.kind, kScalar);
    EXPECT_EQ(v.tag, c.tag);
    EXPECT_EQ(v.style, c.style);
    EXPECT_EQ(v.value, c.value);
  }
}

// An explicit !!map equals the default tag, so only kTaggedStyle tells that it was written out. It
// combines with kFlowStyle when the collection is in brackets or braces.
TEST(ParseTest, CollectionTags) {
  Node root = Root("a: !!map {x: 1}\nb: !list [1]\nc: !!seq\n- 1\n");
  EXPECT_EQ(root.content[1].tag, "!!map");
  EXPECT_EQ(root.content[1].style, kTaggedStyle | kFlowStyle);
  EXPECT_EQ(root.content[3].tag, "!list");
  EXPECT_EQ(root.content[5].tag, "!!seq");
  EXPECT_EQ(root.content[5].style, kTaggedStyle);
}

TEST(ParseTest, AnchorsAndAliases) {
  Node root = Root(
      "base: &tls\n"
      "  ca: /etc/ca.pem\n"
      "port: &p 9092\n"
      "first: *tls\n"
      "second: *p\n");
  const Node& anchored = root.content[1];
  EXPECT_EQ(anchored.anchor, "tls");
  EXPECT_EQ(anchored.kind, kMapping);
  EXPECT_EQ(anchored.line, 1);
  EXPECT_EQ(anchored.column, 7);  // where the anchor starts

  const Node& first = root.content[5];
  EXPECT_EQ(first.kind, kAlias);
  EXPECT_EQ(first.value, "tls");
  // Alias nodes carry no tag of their own; the tag is on the node they point at.
  EXPECT_EQ(first.tag, "");
  EXPECT_EQ(first.line, 4);
  EXPECT_EQ(first.column, 8);
  ASSERT_NE(first.alias, nullptr);
  EXPECT_EQ(first.alias->kind, kMapping);
  // The copy keeps the position of the anchored node, not that of the alias.
  EXPECT_EQ(first.alias->line, 1);
  ASSERT_EQ(first.alias->content.size(), 2u);
  EXPECT_EQ(first.alias->content[1].value, "/etc/ca.pem");

  // Scalars can be anchored too, and the copy keeps both the resolved tag and the anchor name.
  const Node& second = root.content[7];
  ASSERT_NE(second.alias, nullptr);
  EXPECT_EQ(second.alias->value, "9092");
  EXPECT_EQ(second.alias->tag, "!!int");
  EXPECT_EQ(second.alias->anchor, "p");
}

// Each alias sees the latest definition before it, and the second &a must not change what the
// first alias points at.
TEST(ParseTest, RedefinedAnchorServesLaterAliases) {
  Node root = Root("- &a 1\n- *a\n- &a 2\n- *a\n");
  EXPECT_EQ(root.content[1].alias->value, "1");
  EXPECT_EQ(root.content[3].alias->value, "2");
}

// No document starts in these texts, so the stream ends in success with the output still zeroed.
TEST(ParseTest, EmptyInputGivesTheZeroNode) {
  for (const char* text : {"", "# only a comment\n", "\n\n"}) {
    Node doc = MustParse(text);
    EXPECT_EQ(doc.kind, kNoKind) << text;
  }
}

// Unlike empty input, an explicit "---" does open a document, and its missing root is reported as
// an empty plain scalar.
TEST(ParseTest, EmptyDocumentHoldsNull) {
  Node root = Root("---\n");
  EXPECT_EQ(root.kind, kScalar);
  EXPECT_EQ(root.tag, "!!null");
}

// The second document is malformed, so success here shows that parsing stops at the end of the
// first.
TEST(ParseTest, ReadsOnlyTheFirstDocument) {
  Node root = Root("a: 1\n---\nb: [unclosed\n");
  EXPECT_EQ(root.content[0].value, "a");
}

TEST(ParseTest, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* prefix;
    const char* detail;
  };
  const Case cases[] = {
      {"a: 1\nb: [1, 2\nc: 3\n", "line ", "flow sequence"},
      {"a: 1\n  b: 2\n", "line 2: ", "mapping values are not allowed"},
      {"a: 1\nb: \"open\n", "line 3: ", "quoted scalar"},
      {"a:\n  - 1\n  x: 2\n", "line 3: ", "block"},
      {"a: *nowhere\n", "line 1: ", "unknown anchor \"nowhere\""},
      {"a: &self [1, *self]\n", "line 1: ", "alias *self refers to a node that contains it"},
      {"a: 1\nb: \"\xff\"\n", "line 2: ", "UTF-8"},
      {"a: 1\n\tb: 2\n", "line 2: ", "tab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Node doc;
    base::Error err = Parse(c.text, &doc);
    ASSERT_FALSE(err.ok());
    EXPECT_THAT(err.Text(), StartsWith(c.prefix));
    EXPECT_THAT(err.Text(), HasSubstr(c.detail));
  }
}

TEST(ParseTest, UnclosedFlowNamesWhereItStarted) {
  Node doc;
  base::Error err = Parse("a: 1\nb: [1, 2\nc: 3\n", &doc);
  EXPECT_THAT(err.Text(), HasSubstr("that starts on line 2"));
}

TEST(ParseTest, RefusesDeepNesting) {
  // The brackets are balanced, so the text is well formed and only its depth can be the reason for
  // refusal.
  std::string text(kMaxDepth + 5, '[');
  text += std::string(kMaxDepth + 5, ']');
  Node doc;
  base::Error err = Parse(text, &doc);
  EXPECT_THAT(err.Text(), HasSubstr("nests deeper than"));
}

TEST(ParseFileTest, ReadsAFile) {
  std::string path = ::testing::TempDir() + "/parse_file_test.yaml";
  // The temporary stream closes at the end of the statement, so the content is on file before
  // ParseFile opens it.
  std::ofstream(path) << "kind: kafka\n";
  Node doc;
  ASSERT_TRUE(ParseFile(path, &doc).ok());
  EXPECT_EQ(doc.content[0].content[1].value, "kafka");

  // Opening the stream again truncates the file, leaving just an unclosed bracket. The path comes
  // first in the error, followed by the parser's own line.
  std::ofstream(path) << "kind: [\n";
  base::Error err = ParseFile(path, &doc);
  EXPECT_THAT(err.Text(), StartsWith(path + ": line 2: "));
  std::remove(path.c_str());
}

// Only the prefix is compared, because the rest is the system's message and varies by platform.
TEST(ParseFileTest, MissingFileNamesThePath) {
  Node doc;
  base::Error err = ParseFile("/nonexistent/host.yaml", &doc);
  EXPECT_THAT(err.Text(), StartsWith("open /nonexistent/host.yaml: "));
}

}  // namespace
}  // namespace yaml

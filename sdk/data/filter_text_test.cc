/*
 * Pins down the exact one-line text of filters and the quoting of single terms. The quoting tests
 * call the internal helper directly, and the filter tests then check how quoted and unquoted parts
 * are joined into terms. Expected texts are mostly raw string literals, so quotes and backslashes
 * in them are the very characters printed.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/data/filter.h"

namespace data {
namespace {

// An operator character forces quotes only at the front, so "a=b" and "x!" stay bare. A backslash
// alone does not force them either.
TEST(QuoteTest, LeavesPlainTextsAlone) {
  for (const char* text :
       {"a", "kafka/topic", "a=b", "x!", "ünïcödé", "日本", "a\\b", "1.5GiB", "-1", "#tag", "emoji😀", "a'b"}) {
    EXPECT_EQ(internal::quote(text), text);
  }
}

TEST(QuoteTest, QuotesWhatCouldBeMisread) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"", R"("")"},
      {"\"x", R"("\"x")"},
      {"a\"b", R"("a\"b")"},
      {"!x", R"("!x")"},
      {"=2", R"("=2")"},
      {"<1", R"("<1")"},
      {">1", R"(">1")"},
      {"~x", R"("~x")"},
      {"a b", R"("a b")"},
      {"a\tb", R"("a\tb")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"a\\ b", R"("a\\ b")"},
      {std::string("a\0b", 3), R"("a\x00b")"},
      {"a\x7f", R"("a\x7f")"},
      {"a\x1b", R"("a\x1b")"},
      // Unicode white space and invisible characters.
      {"a\u00a0b", R"("a\u00a0b")"},
      {"a\u3000b", R"("a\u3000b")"},
      {"a\u2028b", R"("a\u2028b")"},
      {"a\u0085b", R"("a\u0085b")"},
      {"a\u200bb", R"("a\u200bb")"},
      {"a\U000e0001", R"("a\U000e0001")"},
      {"\xef\xbf\xbe", R"("\ufffe")"},
      // Printable non-ASCII stays as it is inside the quotes.
      {"é x", R"("é x")"},
      // Bytes that are not UTF-8.
      {"a\xff", R"("a\xff")"},
      {"\xc3", R"("\xc3")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},          // an overlong '/'
  };
  for (const Case& c : cases) EXPECT_EQ(internal::quote(c.in), c.want) << c.in;
}

// Shared by the table and the stream test, which expect the same text.
Filter Example() {
  Filter f;
  f.Kinds = {model::Kind("host"), model::Kind("kafka/topic")};
  f.Statuses = {model::StatusWarn};
  f.Attrs = {{"lag", Op(">="), "1000"}};
  return f;
}

TEST(FilterStringTest, Terms) {
  // Starts from an empty filter, so the text shows only what the row's callback sets.
  auto with = [](auto set) {
    Filter f;
    set(f);
    return f;
  };
  struct Case {
    const char* name;
    Filter f;
    const char* want;
  } cases[] = {
      {"zero", Filter{}, ""},
      {"example", Example(), "kind:host,kafka/topic status:warn lag>=1000"},
      {"sources", with([](Filter& f) {
         f.Sources = {model::ModuleID("prod"), model::ModuleID("dev.1")};
       }),
       "source:prod,dev.1"},
      {"statuses in list order", with([](Filter& f) {
         // Printed as listed, without sorting or reducing to the lowest level; a level without a
         // name shows its number.
         f.Statuses = {model::StatusDown, model::StatusOK, model::StatusLevel(9)};
       }),
       "status:down,ok,status(9)"},
      {"metrics", with([](Filter& f) {
         f.Metrics = {"kafka.lag", "kafka.rate"};
       }),
       "metric:kafka.lag,kafka.rate"},
      {"same_as, one term each", with([](Filter& f) {
         f.SameAs = {model::EntityRef("prod/host/a"), model::EntityRef("prod/host/a b")};
       }),
       R"(same_as:prod/host/a same_as:"prod/host/a b")"},
      {"tags", with([](Filter& f) {
         f.Tags = {"team", "", "two words", "!x", "a\tb"};
       }),
       R"(#team #"" #"two words" #"!x" #"a\tb")"},
      {"predicates", with([](Filter& f) {
         f.Attrs = {{"version", Op("="), "=2"}, {"owner", Op("has"), "ignored"}, {"name", Op("~"), "ord"},
                    {"note", Op("!="), ""},     {"size", Op("<"), "5 GiB"},      {"k", Op("??"), "v"}};
       }),
       R"(version="=2" has:owner name~ord note!="" size<"5 GiB" k??v)"},
      {"keys, kinds and metrics are written unchanged", with([](Filter& f) {
         f.Kinds = {model::Kind("a b")};
         f.Metrics = {"m,n"};
         f.Attrs = {{"odd key", Op("="), "v"}};
       }),
       "kind:a b metric:m,n odd key=v"},
      {"every field, in field order", with([](Filter& f) {
         // Assigned from last to first, so the expected order can come only from String.
         f.Attrs = {{"lag", Op(">"), "1"}};
         f.Tags = {"t"};
         f.SameAs = {model::EntityRef("p/host/h")};
         f.Metrics = {"m"};
         f.Statuses = {model::StatusCrit};
         f.Sources = {model::ModuleID("p")};
         f.Kinds = {model::Kind("host")};
         // The callback leaves no trace in the text.
         f.Offers = [](const model::Entity&, const std::string&) { return true; };
       }),
       "kind:host source:p status:crit metric:m same_as:p/host/h #t lag>1"},
      {"only a later field", with([](Filter& f) { f.Tags = {"t"}; }), "#t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.f.String(), c.want) << c.name;
  }
}

TEST(FilterStringTest, Stream) {
  std::ostringstream os;
  os << Example();
  EXPECT_EQ(os.str(), "kind:host,kafka/topic status:warn lag>=1000");
}

}  // namespace
}  // namespace data

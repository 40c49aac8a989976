/*
 * Checks the writer's exact output text: comma placement under nesting, how numbers are printed,
 * and Quote's escapes.
 */
#include "host/web/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace web {
namespace {

TEST(JsonTest, NestedObjectsAndArraysGetTheirCommas) {
  Json j;
  j.Open('{').Key("a").Number(1).Key("list").Open('[').Number(1.5).String("x").Bool(false).Null();
  j.Open('{').Close('}').Open('[').Close(']').Close(']').Key("empty").Open('{').Close('}').Close('}');
  EXPECT_EQ(j.Take(), R"({"a":1,"list":[1.5,"x",false,null,{},[]],"empty":{}})");
}

TEST(JsonTest, NumbersJsonCannotHoldBecomeNull) {
  Json j;
  // -3 is whole and below 1e15 in size, so it prints as an integer; 1e300 is past that limit and
  // takes fmt's shortest form.
  j.Open('[').Number(NAN).Number(std::numeric_limits<double>::infinity()).Number(-3).Number(1e300).Close(']');
  EXPECT_EQ(j.Take(), "[null,null,-3,1e+300]");
}

// The explicit length 5 keeps the NUL and the x, where a plain C string would end at "nul".
TEST(JsonTest, QuoteEscapes) {
  struct {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nfeed\ttab\r", R"("line\nfeed\ttab\r")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"</script><!--&", R"("\u003c/script\u003e\u003c!--\u0026")"},
      {"ünïcode", "\"ünïcode\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace web

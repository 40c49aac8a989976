#include "sdk/model/shared_text.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/model/entity_ref.h"
#include "sdk/model/value.h"

namespace model::internal {
namespace {

TEST(SharedTextTest, CopiesShareOneTextThatOutlivesTheOriginal) {
  auto original = std::make_unique<SharedText>(std::string("prod/kafka%2Ftopic/orders-with-a-long-name"));
  SharedText copy = *original;
  EXPECT_TRUE(copy.Same(*original));
  EXPECT_EQ(copy.str().data(), original->str().data());
  original.reset();
  EXPECT_EQ(copy.str(), "prod/kafka%2Ftopic/orders-with-a-long-name");

  SharedText moved = std::move(copy);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
  EXPECT_EQ(copy.str(), "");
  EXPECT_EQ(moved.str(), "prod/kafka%2Ftopic/orders-with-a-long-name");

  moved = moved;  // NOLINT: assigning a text to itself keeps it
  EXPECT_EQ(moved.str(), "prod/kafka%2Ftopic/orders-with-a-long-name");
  moved = SharedText(std::string_view("short"));
  EXPECT_EQ(moved.str(), "short");
}

TEST(SharedTextTest, EmptyTextsAreAllTheSame) {
  EXPECT_TRUE(SharedText().empty());
  EXPECT_TRUE(SharedText(std::string()).empty());
  EXPECT_TRUE(SharedText().Same(SharedText(std::string_view())));
  EXPECT_FALSE(SharedText(std::string("a")).Same(SharedText(std::string("a"))));
}

// Copies made and dropped on many threads at once: the count must neither
// free the text early (the address sanitizer sees a read after free) nor
// race (the thread sanitizer runs this test).
TEST(SharedTextTest, CopiesComeAndGoOnManyThreads) {
  EntityRef ref("prod/kafka%2Ftopic/a-reference-past-the-short-string-limit");
  Value text = Text("a text value past the short-string limit of std::string");
  Value list = ListOf({Text("a"), Number(1), ListOf({Text("nested past the short-string limit")})});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        EntityRef r = ref;
        Value v = text;
        Value l = list;
        std::vector<Value> kept{l, v};
        EXPECT_EQ(r.str().size(), ref.str().size());
        EXPECT_EQ(kept[0].List().size(), 3u);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(list.List()[2].List()[0].Str(), "nested past the short-string limit");
}

}  // namespace
}  // namespace model::internal

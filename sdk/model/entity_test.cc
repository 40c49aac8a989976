/*
 * Tests Entity::Validate against one valid entity made by topic(). One test changes the fields
 * that validation ignores and expects success; the other breaks a checked field in each row and
 * compares the exact text and the sentinel.
 */
#include "sdk/model/entity.h"

#include <gtest/gtest.h>

#include "sdk/model/errors.h"

namespace model {
namespace {

using internal::errInvalid;
using internal::errRef;

// Kind and Source repeat what Ref holds, with the kind unescaped: kafka%2Ftopic in Ref matches
// kafka/topic in Kind.
Entity topic() {
  Entity e;
  e.Ref = EntityRef("prod/kafka%2Ftopic/orders");
  e.Kind = Kind("kafka/topic");
  e.Source = ModuleID("prod");
  e.Name = "orders";
  return e;
}

TEST(EntityTest, ValidEntity) {
  Entity e = topic();
  EXPECT_TRUE(e.Validate().ok());
  // Name, attributes, status, tags and Seen are free.
  e.Name = "";
  e.Attrs["x"] = Value();
  // Values that would hardly pass a check, had there been one: an odd level, a bare line break, an
  // empty tag and a byte that is not UTF-8.
  e.Status = Status{StatusLevel(9), "\n"};
  e.Tags = {"", "\xff"};
  e.Place = Place{1, 2, true, FromConfig};
  EXPECT_TRUE(e.Validate().ok());
}

TEST(EntityTest, Validate) {
  struct Case {
    const char* name;
    void (*change)(Entity&);
    std::string error;
    base::Error sentinel;
  };
  const Case cases[] = {
      {"bad ref", [](Entity& e) { e.Ref = EntityRef("prod/kafka/topic/orders"); },
       "invalid entity ref \"prod/kafka/topic/orders\": want 3 segments", errRef},
      {"kind", [](Entity& e) { e.Kind = Kind("kafka/broker"); },
       "invalid entity prod/kafka%2Ftopic/orders: kind \"kafka/broker\" differs from ref", errInvalid},
      {"empty kind", [](Entity& e) { e.Kind = Kind(); },
       "invalid entity prod/kafka%2Ftopic/orders: kind \"\" differs from ref", errInvalid},
      {"source", [](Entity& e) { e.Source = ModuleID("staging"); },
       "invalid entity prod/kafka%2Ftopic/orders: source \"staging\" differs from ref", errInvalid},
      {"kind before source",
       [](Entity& e) {
         // Both fields disagree with Ref, and the kind must be the one reported.
         e.Kind = Kind("host");
         e.Source = ModuleID("x");
       },
       "invalid entity prod/kafka%2Ftopic/orders: kind \"host\" differs from ref", errInvalid},
      {"place",
       [](Entity& e) {
         // Latitude 91 is just past the limit of 90. The sentinel must still be found under the
         // added "entity ...: " prefix.
         e.Place = Place{91, 0, true, FromModule};
       },
       "entity prod/kafka%2Ftopic/orders: invalid place: 91, 0 is not on Earth", errInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row changes a fresh entity, so no fault carries over to the next.
    Entity e = topic();
    c.change(e);
    base::Error err = e.Validate();
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_TRUE(base::Is(err, c.sentinel));
  }
}

}  // namespace
}  // namespace model

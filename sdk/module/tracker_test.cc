/*
 * Feeds the tracker short runs of small worlds and compares each change set with what that step
 * should send. Builders make entities and edges and store them in maps; other helpers flatten
 * change sets into strings in their own order, so that an expectation checks order as well as
 * content. The usual shape is a priming call that fills the record, a mutated or different world,
 * and often one more call with the same world, which must come back empty. A friend struct opens
 * the private seed and attribute digest where a chosen seed or exact hash input is needed. The
 * last tests take ordering, key comparison, value encoding, attribute digests and seed drawing on
 * their own.
 */
#include "sdk/module/tracker.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include "base/format.h"

namespace module::internal {

// Reaches the seed, which the tracker otherwise keeps to itself.
struct TrackerPeer {
  static uint64_t seed(const Tracker& t) { return t.seed_; }
  // Takes the tracker by non-const reference because attrDigest is not const: digests are put
  // together in the tracker's own buffer.
  static uint64_t attrDigest(Tracker& t, std::string_view key, const model::Value& v) { return t.attrDigest(key, v); }
  // Starts afresh with `seed` instead of a random one.
  static void startWith(Tracker& t, uint64_t seed) {
    // Reset comes first because it drops the record and marks the tracker fresh. Done last, it
    // would undo the two lines that follow, and the next call would draw a random seed.
    t.Reset();
    // A tracker marked as tracking keeps its seed on the next call. Its record is still empty, so
    // that call reports the whole world and no removals, just as a fresh one does.
    t.tracking_ = true;
    t.seed_ = seed;
  }
};

}  // namespace module::internal

namespace module {
namespace {

using internal::TrackerPeer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Constants of one source file are initialised from top to bottom, so kT1 has to stay above the
// two instants computed from it. The LL suffixes keep the product in 64 bits; it would overflow a
// 32-bit integer.
const base::Time kT1 = base::Time::FromUnixNanos(1714564800LL * 1000000000LL);
const base::Time kT2 = kT1.Add(10 * base::kSecond);
const base::Time kT3 = kT2.Add(10 * base::kSecond);

// Builds a checked reference. The check is an EXPECT because an ASSERT returns without a value and
// so compiles only in a void function; a bad name is therefore reported, and the test goes on with
// whatever `ref` holds.
model::EntityRef topicRef(std::string_view name) {
  model::EntityRef ref;
  base::Error err = model::NewEntityRef("prod", model::Kind("kafka/topic"), name, &ref);
  EXPECT_FALSE(err) << err;
  return ref;
}

// A topic with something in every field the digest reads.
model::Entity topic(std::string_view name) {
  model::Entity e;
  e.Ref = topicRef(name);
  e.Kind = model::Kind("kafka/topic");
  e.Name = std::string(name);
  e.Source = model::ModuleID("prod");
  e.Status = {model::StatusOK, "all partitions led"};
  // Several cases lean on these two tags: they differ, so swapping them is a real change, and
  // joined they read "kafkatopic", the same as the split pair "kafk" and "atopic".
  e.Tags = {"kafka", "topic"};
  // The two coordinates must differ, or the case that swaps them would change nothing and its
  // expected upsert would not come.
  e.Place = {52.5f, 13.4f, true, model::FromModule};
  // One attribute each of number, flag, instant, text and list. The mutations address them by key,
  // so renaming one here turns a "changed value" case into an "added attribute" case without any
  // failure to show it.
  e.Attrs = {
      {"partitions", model::Number(3).In(model::Unit("count"))},
      {"internal", model::Bool(false)},
      {"created", model::Timestamp(kT1)},
      {"owner", model::Text("billing")},
      {"brokers", model::ListOf({model::Number(1), model::Number(2)})},
  };
  return e;
}

// Leaving `traffic` out gives every such edge the same default traffic, which suits tests where
// only the identity of the edge matters: a second call then sees no change in it.
model::Edge edge(std::string_view from, std::string_view to, std::string_view rel, model::Traffic traffic = {}) {
  model::Edge e;
  e.From = topicRef(from);
  e.To = topicRef(to);
  e.Rel = model::Relation(rel);
  e.Weight = 1;
  e.Source = model::ModuleID("prod");
  e.Traffic = traffic;
  return e;
}

// emplace keeps the first entry of a repeated reference, the opposite of the last-entry rule for
// lists. Callers therefore pass distinct entities; the test that lists one twice fills its map
// with insert_or_assign instead.
EntityMap worldOf(const std::vector<model::Entity>& entities) {
  EntityMap world;
  for (const model::Entity& e : entities) world.emplace(e.Ref, e);
  return world;
}

EdgeMap edgesOf(const std::vector<model::Edge>& edges) {
  EdgeMap world;
  for (const model::Edge& e : edges) world.emplace(e.Key(), e);
  return world;
}

// Keeps the order of the change set and does not sort, so comparing the result with a list also
// proves the order in which the tracker sent things.
std::vector<std::string> refs(const std::vector<model::Entity>& entities) {
  std::vector<std::string> out;
  for (const model::Entity& e : entities) out.push_back(e.Ref.str());
  return out;
}

std::vector<std::string> refs(const std::vector<model::EntityRef>& removes) {
  std::vector<std::string> out;
  for (const model::EntityRef& r : removes) out.push_back(r.str());
  return out;
}

// The relation is printed between the two ends, although edges sort by from, to and then relation.
// A correctly ordered list of these texts is thus not sorted as text: "b reads Alpha" rightly
// comes before "b feeds zeta".
std::string keyText(const model::EntityRef& from, const model::EntityRef& to, const model::Relation& rel) {
  return from.str() + " " + rel.str() + " " + to.str();
}

std::vector<std::string> keys(const std::vector<model::Edge>& edges) {
  std::vector<std::string> out;
  for (const model::Edge& e : edges) out.push_back(keyText(e.From, e.To, e.Rel));
  return out;
}

std::vector<std::string> keys(const std::vector<model::EdgeKey>& removes) {
  std::vector<std::string> out;
  for (const model::EdgeKey& k : removes) out.push_back(keyText(k.From, k.To, k.Rel));
  return out;
}

// Everything a change set says, in its order, as comparable text.
std::string summary(const model::ChangeSet& cs) {
  // For entities only the reference is written, and for edges the key and rate. Two change sets
  // can give the same summary while names, attributes or traffic units differ, so a test that
  // cares about contents must compare the lists themselves too.
  std::string out;
  for (const std::string& r : refs(cs.Removes)) out += "-" + r + "\n";
  for (const std::string& k : keys(cs.RemoveEdges)) out += "-edge " + k + "\n";
  for (const std::string& r : refs(cs.Upserts)) out += "+" + r + "\n";
  for (const model::Edge& e : cs.Edges) {
    out += "+edge " + keyText(e.From, e.To, e.Rel) + " " + base::FormatNumber(e.Traffic.Rate) + "\n";
  }
  return out;
}

TEST(TrackerTest, FirstCallSendsTheWholeWorld) {
  EntityMap world = worldOf({topic("orders"), topic("payments")});
  EdgeMap links = edgesOf({edge("orders", "payments", "feeds", {12.5, model::TrafficMessages})});

  Tracker tracker;
  model::ChangeSet cs = tracker.Changes(world, links, kT1);

  EXPECT_THAT(cs.Removes, IsEmpty());
  EXPECT_THAT(cs.RemoveEdges, IsEmpty());
  EXPECT_THAT(cs.Events, IsEmpty());
  ASSERT_EQ(cs.Upserts.size(), 2u);
  for (const model::Entity& sent : cs.Upserts) {
    // A copy, so that Seen can be set for the comparison without touching the world, whose own
    // entity is checked to be still unstamped. Everything but Seen must arrive exactly as it was
    // given.
    model::Entity want = world.at(sent.Ref);
    EXPECT_TRUE(want.Seen.IsZero()) << "the world's own entity must stay as it was";
    want.Seen = kT1;
    EXPECT_EQ(sent, want) << sent.Ref;
  }
  ASSERT_EQ(cs.Edges.size(), 1u);
  EXPECT_EQ(cs.Edges[0], links.begin()->second);
}

TEST(TrackerTest, UnchangedWorldSendsNothing) {
  // Values whose equality is awkward: NaN never equals itself, yet an
  // attribute holding it has not changed.
  model::Entity odd = topic("odd");
  odd.Attrs["nan"] = model::Number(std::nan(""));
  odd.Attrs["none"] = model::Value();
  odd.Attrs["nested"] = model::ListOf({model::Text("a"), model::ListOf({model::Bool(true)})});
  // The last byte is not valid UTF-8. Text is digested as plain bytes, so it needs no decoding and
  // gives the same digest on each call.
  odd.Attrs["unicode"] = model::Text("zürich \xff");
  odd.Tags = {};
  odd.Place = {};
  EntityMap world = worldOf({topic("orders"), odd});
  EdgeMap links = edgesOf({edge("orders", "odd", "feeds", {3, model::TrafficBytes})});

  Tracker tracker;
  tracker.Changes(world, links, kT1);
  // The instants differ from the first call and from each other, which shows that a new `now`
  // alone is no reason to send an entity again.
  for (base::Time now : {kT2, kT3}) {
    model::ChangeSet cs = tracker.Changes(world, links, now);
    EXPECT_TRUE(cs.Empty()) << summary(cs);
  }
}

// Each mutation must re-send the changed entity and nothing else.
TEST(TrackerTest, EachChangeResendsOnlyThatEntity) {
  struct Case {
    std::string name;
    std::function<void(model::Entity&)> mutate;
  };
  const std::vector<Case> cases = {
      {"name", [](model::Entity& e) { e.Name = "renamed"; }},
      {"status level", [](model::Entity& e) { e.Status.Level = model::StatusWarn; }},
      {"status reason", [](model::Entity& e) { e.Status.Reason = "one partition lost"; }},
      {"reason cleared", [](model::Entity& e) { e.Status.Reason.clear(); }},
      {"name and reason share a boundary",
       [](model::Entity& e) {
         // Without a length before the name, these fields and the baseline's would run together as
         // the same bytes. Here "a\x02", the reason's length 1 and "b" give 61 02 01 62; there
         // "a", the length 2 and "\x01b" give 61 02 01 62 as well. Only the name's length, 2
         // against 1, separates them.
         e.Name = "a\x02";
         e.Status.Reason = "b";
       }},
      {"tag changed", [](model::Entity& e) { e.Tags[1] = "queue"; }},
      {"tags reordered", [](model::Entity& e) { std::swap(e.Tags[0], e.Tags[1]); }},
      {"tag added", [](model::Entity& e) { e.Tags.push_back("new"); }},
      {"empty tag added", [](model::Entity& e) { e.Tags.push_back(""); }},
      {"tags split",
       [](model::Entity& e) {
         // Same number of tags and the same joined text as "kafka", "topic"; only the place of the
         // boundary moves, from after five bytes to after four.
         e.Tags = {"kafk", "atopic"};
       }},
      {"latitude", [](model::Entity& e) { e.Place.Lat = 52.6f; }},
      {"longitude", [](model::Entity& e) { e.Place.Lon = 13.5f; }},
      {"coordinates swapped", [](model::Entity& e) { std::swap(e.Place.Lat, e.Place.Lon); }},
      {"place forgotten", [](model::Entity& e) { e.Place = {}; }},
      {"attribute value", [](model::Entity& e) { e.Attrs["partitions"] = model::Number(4); }},
      {"attribute unit only", [](model::Entity& e) { e.Attrs["partitions"] = model::Number(3); }},
      {"attribute type only, same text", [](model::Entity& e) { e.Attrs["partitions"] = model::Text("3"); }},
      {"boolean", [](model::Entity& e) { e.Attrs["internal"] = model::Bool(true); }},
      {"instant by a nanosecond",
       [](model::Entity& e) { e.Attrs["created"] = model::Timestamp(kT1.Add(base::Duration(1))); }},
      {"negative zero", [](model::Entity& e) { e.Attrs["zero"] = model::Number(-0.0); }},
      {"attribute added", [](model::Entity& e) { e.Attrs["retention"] = model::Text("7d"); }},
      {"attribute without value added", [](model::Entity& e) { e.Attrs["x"] = model::Value(); }},
      {"attribute removed", [](model::Entity& e) { e.Attrs.erase("owner"); }},
      {"attribute renamed",
       [](model::Entity& e) {
         // The value is copied out before the erase, which destroys the original. The same value
         // under another key must still count as a change, so the key has to be part of the
         // digest.
         model::Value owner = e.Attrs.at("owner");
         e.Attrs.erase("owner");
         e.Attrs["proprietor"] = std::move(owner);
       }},
      {"values swapped between keys",
       [](model::Entity& e) {
         // The baseline holds y under "a" and x under "b". Attribute order does not count, so a
         // digest that summed keys and values separately would give the same total for both
         // worlds; each key must be hashed together with its value.
         e.Attrs["a"] = model::Text("x");
         e.Attrs["b"] = model::Text("y");
       }},
      {"key and value share a boundary",
       [](model::Entity& e) {
         // Key followed by encoded value gives the same bytes on both sides: "a" with text
         // "b\x01:c" and "a\x01:b" with text "c" both read a, 01, :, b, 01, :, c. The key's
         // length, 1 against 4, is what tells them apart.
         e.Attrs.erase("a");
         e.Attrs[std::string("a\x01:b")] = model::Text("c");
       }},
      {"list item changed",
       [](model::Entity& e) {
         e.Attrs["brokers"] = model::ListOf({model::Number(1), model::Number(3)});
       }},
      {"list items reordered",
       [](model::Entity& e) {
         e.Attrs["brokers"] = model::ListOf({model::Number(2), model::Number(1)});
       }},
      {"list item unit",
       [](model::Entity& e) {
         // Only the first item gains a unit. Items inside a list carry their own type and unit
         // into the encoding, so this differs from the plain number 1.
         e.Attrs["brokers"] = model::ListOf({model::Number(1).In(model::Unit("count")), model::Number(2)});
       }},
      {"list of texts that prints the same",
       [](model::Entity& e) { e.Attrs["list"] = model::ListOf({model::Text("a, b")}); }},
      {"nesting that prints alike",
       [](model::Entity& e) {
         // This is one inner list of the text "1]" and the number 2; the baseline is an inner list
         // of "1" followed by the text "2". Quoted items and the comma that closes each item keep
         // the two apart where plain brackets and commas would read the same.
         e.Attrs["nest"] = model::ListOf({model::ListOf({model::Text("1]"), model::Number(2)})});
       }},
  };
  // For the cases that compare two spellings, the baseline holds the other.
  // Names, keys and texts may hold any bytes, control bytes included, so
  // only the length prefixes keep neighbouring fields apart.
  auto baseline = [](const std::string& name, model::Entity& e) {
    // These strings must match the case names exactly. A name changed in one place only falls
    // through every branch, and the case still passes while testing less: "negative zero" would
    // then merely add an attribute instead of turning 0 into -0.0.
    if (name == "values swapped between keys") {
      e.Attrs["a"] = model::Text("y");
      e.Attrs["b"] = model::Text("x");
    } else if (name == "name and reason share a boundary") {
      e.Name = "a";
      // Two literals, because a hex escape takes in every hex digit that follows: "\x01b" would be
      // the single byte 1b and not the byte 01 followed by the letter b.
      e.Status.Reason =
          "\x01"
          "b";
    } else if (name == "key and value share a boundary") {
      e.Attrs["a"] = model::Text("b\x01:c");
    } else if (name == "negative zero") {
      // 0 and -0.0 compare equal as doubles, yet their bytes differ in the sign bit. The change is
      // seen only because the digest reads the number's bytes.
      e.Attrs["zero"] = model::Number(0);
    } else if (name == "list of texts that prints the same") {
      e.Attrs["list"] = model::ListOf({model::Text("a"), model::Text("b")});
    } else if (name == "nesting that prints alike") {
      e.Attrs["nest"] = model::ListOf({model::ListOf({model::Text("1")}), model::Text("2")});
    }
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Entity target = topic("orders");
    baseline(c.name, target);
    EntityMap world = worldOf({target, topic("payments")});
    EdgeMap links = edgesOf({edge("orders", "payments", "feeds")});
    Tracker tracker;
    tracker.Changes(world, links, kT1);

    c.mutate(world.at(target.Ref));
    model::ChangeSet cs = tracker.Changes(world, links, kT2);

    EXPECT_THAT(refs(cs.Upserts), ElementsAre(target.Ref.str()));
    EXPECT_THAT(cs.Removes, IsEmpty());
    EXPECT_THAT(cs.Edges, IsEmpty());
    EXPECT_THAT(cs.RemoveEdges, IsEmpty());
    // The check on Upserts above reports a failure without leaving the function, so indexing an
    // empty list has to be prevented here.
    if (!cs.Upserts.empty()) {
      EXPECT_EQ(cs.Upserts[0].Seen, kT2);
    }
    // The change was recorded: sent once, not again.
    EXPECT_TRUE(tracker.Changes(world, links, kT3).Empty());
  }
}

TEST(TrackerTest, WhatTheDigestLeavesOutResendsNothing) {
  struct Case {
    std::string name;
    std::function<void(model::Entity&)> mutate;
  };
  // Each mutation touches something that is not part of an entity's recorded state, or rebuilds
  // equal content in another form. The tracker must compare by content: a new list object with the
  // same items is no change.
  const std::vector<Case> cases = {
      {"seen", [](model::Entity& e) { e.Seen = kT3; }},
      {"place source", [](model::Entity& e) { e.Place.From = model::FromConfig; }},
      {"attributes built in another order",
       [](model::Entity& e) {
         model::AttrMap reversed;
         for (auto it = e.Attrs.rbegin(); it != e.Attrs.rend(); ++it) reversed.insert(*it);
         e.Attrs = reversed;
       }},
      {"same list rebuilt",
       [](model::Entity& e) {
         e.Attrs["brokers"] = model::ListOf({model::Number(1), model::Number(2)});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntityMap world = worldOf({topic("orders")});
    Tracker tracker;
    // No edges are involved, so an empty map stands in for them. With three arguments the braces
    // can only mean the map form, since the calls that take a World have two.
    tracker.Changes(world, {}, kT1);
    c.mutate(world.begin()->second);
    model::ChangeSet cs = tracker.Changes(world, {}, kT2);
    EXPECT_TRUE(cs.Empty()) << summary(cs);
  }
}

TEST(TrackerTest, EdgeIsResentWhenItsTrafficOrAttributesChange) {
  struct Case {
    std::string name;
    std::function<void(model::Edge&)> mutate;
    bool resent;
  };
  const std::vector<Case> cases = {
      {"weight", [](model::Edge& e) { e.Weight = 7; }, false},
      {"an attribute added", [](model::Edge& e) { e.Attrs["lag"] = model::Number(5); }, true},
      {"source", [](model::Edge& e) { e.Source = model::ModuleID("other"); }, false},
      {"rate", [](model::Edge& e) { e.Traffic.Rate = 11; }, true},
      {"unit", [](model::Edge& e) { e.Traffic.Unit = model::TrafficBytes; }, true},
      {"traffic gone", [](model::Edge& e) { e.Traffic = {}; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntityMap world = worldOf({topic("orders"), topic("payments")});
    EdgeMap links = edgesOf({edge("orders", "payments", "feeds", {10, model::TrafficMessages}),
                             edge("payments", "orders", "feeds", {10, model::TrafficMessages})});
    Tracker tracker;
    tracker.Changes(world, links, kT1);

    // Which edge comes first is up to the hash map. Both start with the same traffic, so each case
    // works with either one, and the other edge must stay out of the change set.
    model::Edge& changed = links.begin()->second;
    c.mutate(changed);
    model::ChangeSet cs = tracker.Changes(world, links, kT2);

    EXPECT_THAT(cs.Upserts, IsEmpty());
    if (c.resent) {
      ASSERT_EQ(cs.Edges.size(), 1u);
      EXPECT_EQ(cs.Edges[0], changed) << "an edge is sent as the world holds it";
    } else {
      EXPECT_THAT(cs.Edges, IsEmpty());
    }
    // Holds for both kinds of case: a sent change is now in the record and is not sent twice,
    // while a new weight or source remains unseen on later calls too.
    EXPECT_TRUE(tracker.Changes(world, links, kT3).Empty());
  }
}

// NaN compares unequal even to itself, so the recorded rate never matches the world's and
// recording it does not stop the next send. The second edge, with an ordinary rate, shows that the
// repeat stays limited to the NaN one. Contrast an attribute holding NaN, whose digest takes every
// NaN as one.
TEST(TrackerTest, EdgeWithNaNRateIsResentEveryCall) {
  EntityMap world = worldOf({topic("orders"), topic("payments")});
  EdgeMap links = edgesOf({edge("orders", "payments", "feeds", {std::nan(""), model::TrafficBytes}),
                           edge("payments", "orders", "feeds", {1, model::TrafficBytes})});
  Tracker tracker;
  tracker.Changes(world, links, kT1);
  for (base::Time now : {kT2, kT3}) {
    model::ChangeSet cs = tracker.Changes(world, links, now);
    EXPECT_THAT(keys(cs.Edges),
                ElementsAre(keyText(topicRef("orders"), topicRef("payments"), model::Relation("feeds"))));
  }
}

// A removal takes the identity out of the record. That is why a second call without the entity
// says nothing, and why its return counts as new even though its contents are what was sent at the
// start.
TEST(TrackerTest, RemovedEntityIsReportedOnceAndComesBackAsUpsert) {
  model::Entity orders = topic("orders");
  EntityMap full = worldOf({orders, topic("payments")});
  EntityMap without = worldOf({topic("payments")});

  Tracker tracker;
  tracker.Changes(full, {}, kT1);

  model::ChangeSet gone = tracker.Changes(without, {}, kT2);
  EXPECT_THAT(refs(gone.Removes), ElementsAre(orders.Ref.str()));
  EXPECT_THAT(gone.Upserts, IsEmpty());
  EXPECT_TRUE(tracker.Changes(without, {}, kT2).Empty()) << "reported once only";

  model::ChangeSet back = tracker.Changes(full, {}, kT3);
  EXPECT_THAT(back.Removes, IsEmpty());
  EXPECT_THAT(refs(back.Upserts), ElementsAre(orders.Ref.str()));
}

// A world as large as the last one can still lack something that was sent.
TEST(TrackerTest, SwapForAnotherOfTheSameCountIsARemovalAndAnUpsert) {
  Tracker tracker;
  tracker.Changes(worldOf({topic("orders"), topic("payments")}), edgesOf({edge("orders", "payments", "feeds")}), kT1);

  // Both worlds hold two entities and one edge, so comparing counts would find nothing missing.
  // "payments" goes, "refunds" comes, and "orders" appears in neither list. The edge keeps its
  // From but gets another To, which makes it a different edge: one removal and one send, not an
  // update.
  model::ChangeSet cs =
      tracker.Changes(worldOf({topic("orders"), topic("refunds")}), edgesOf({edge("orders", "refunds", "feeds")}), kT2);
  EXPECT_THAT(refs(cs.Removes), ElementsAre(topicRef("payments").str()));
  EXPECT_THAT(refs(cs.Upserts), ElementsAre(topicRef("refunds").str()));
  EXPECT_THAT(keys(cs.RemoveEdges),
              ElementsAre(keyText(topicRef("orders"), topicRef("payments"), model::Relation("feeds"))));
  EXPECT_THAT(keys(cs.Edges), ElementsAre(keyText(topicRef("orders"), topicRef("refunds"), model::Relation("feeds"))));
}

TEST(TrackerTest, EdgesAreTrackedApartFromTheirEntities) {
  EntityMap world = worldOf({topic("orders"), topic("payments")});
  model::Edge feeds = edge("orders", "payments", "feeds");
  EdgeMap links = edgesOf({feeds});

  Tracker tracker;
  tracker.Changes(world, links, kT1);

  // The entity leaves while its edge stays: only the entity goes.
  EntityMap fewer = worldOf({topic("payments")});
  // The edge still names "orders" as its From after that entity has gone. The tracker neither
  // follows such links nor checks them; an edge goes only when the caller's edge list drops it.
  model::ChangeSet cs = tracker.Changes(fewer, links, kT2);
  EXPECT_THAT(refs(cs.Removes), ElementsAre(topicRef("orders").str()));
  EXPECT_THAT(cs.RemoveEdges, IsEmpty());
  EXPECT_THAT(cs.Edges, IsEmpty());

  // Then the edge leaves: reported once.
  cs = tracker.Changes(fewer, {}, kT3);
  EXPECT_THAT(cs.Removes, IsEmpty());
  EXPECT_THAT(cs.RemoveEdges, ElementsAre(feeds.Key()));
  EXPECT_TRUE(tracker.Changes(fewer, {}, kT3).Empty());

  // And a returning edge is new again.
  cs = tracker.Changes(fewer, links, kT3);
  EXPECT_THAT(cs.Edges, ElementsAre(feeds));
}

TEST(TrackerTest, ListsComeOutInByteOrder) {
  // Byte order, not locale or signed chars: upper case before lower case,
  // and UTF-8 after all of ASCII.
  const std::vector<std::string> names = {"zeta", "Alpha", "\xc3\xa9mile", "beta", "beta-2", "b", "9"};
  // "b", "beta", "beta-2" shows that a prefix sorts before the longer text. The last name begins
  // with the byte c3, which is 195 unsigned and follows 'z' (122); read as a signed char it would
  // be -61 and come first.
  const std::vector<std::string> sorted = {"9", "Alpha", "b", "beta", "beta-2", "zeta", "\xc3\xa9mile"};
  std::vector<std::string> want;
  for (const std::string& n : sorted) want.push_back(topicRef(n).str());

  // Every relation between two of the names, so that From, To and Rel each
  // get to decide.
  std::vector<model::Edge> all;
  // Two sources, two targets and two relations make eight edges, added in an order that disagrees
  // with the sorted one at each of the three levels.
  for (std::string_view from : {"beta", "b"}) {
    for (std::string_view to : {"zeta", "Alpha"}) {
      for (std::string_view rel : {"reads", "feeds"}) all.push_back(edge(from, to, rel));
    }
  }
  const std::vector<std::string> wantEdges = {
      keyText(topicRef("b"), topicRef("Alpha"), model::Relation("feeds")),
      keyText(topicRef("b"), topicRef("Alpha"), model::Relation("reads")),
      keyText(topicRef("b"), topicRef("zeta"), model::Relation("feeds")),
      keyText(topicRef("b"), topicRef("zeta"), model::Relation("reads")),
      keyText(topicRef("beta"), topicRef("Alpha"), model::Relation("feeds")),
      keyText(topicRef("beta"), topicRef("Alpha"), model::Relation("reads")),
      keyText(topicRef("beta"), topicRef("zeta"), model::Relation("feeds")),
      keyText(topicRef("beta"), topicRef("zeta"), model::Relation("reads")),
  };

  // Several insertion orders, so that no map iteration order can pass by luck.
  std::mt19937 rng(7);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::vector<model::Entity> ents;
    for (const std::string& n : names) ents.push_back(topic(n));
    std::shuffle(ents.begin(), ents.end(), rng);
    std::vector<model::Edge> shuffled = all;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);

    Tracker tracker;
    model::ChangeSet first = tracker.Changes(worldOf(ents), edgesOf(shuffled), kT1);
    EXPECT_EQ(refs(first.Upserts), want);
    EXPECT_EQ(keys(first.Edges), wantEdges);

    // An empty world turns the whole record into removals, so the same expected lists check the
    // order of Removes and RemoveEdges. The removed identities come from the record's own text,
    // since this call passes none.
    model::ChangeSet gone = tracker.Changes({}, {}, kT2);
    EXPECT_EQ(refs(gone.Removes), want);
    EXPECT_EQ(keys(gone.RemoveEdges), wantEdges);
  }
}

TEST(TrackerTest, ResetSendsTheWholeWorldWithoutRemovals) {
  EntityMap before = worldOf({topic("orders"), topic("payments")});
  EdgeMap beforeLinks = edgesOf({edge("orders", "payments", "feeds")});
  EntityMap after = worldOf({topic("payments"), topic("refunds")});

  Tracker tracker;
  tracker.Changes(before, beforeLinks, kT1);
  // The seed is read after the first call because that is when it is drawn; before that the member
  // still holds 0.
  uint64_t firstSeed = TrackerPeer::seed(tracker);
  EXPECT_NE(firstSeed, 0u);

  tracker.Reset();
  model::ChangeSet cs = tracker.Changes(after, {}, kT2);
  EXPECT_THAT(cs.Removes, IsEmpty()) << "orders was forgotten, not removed";
  EXPECT_THAT(cs.RemoveEdges, IsEmpty());
  EXPECT_THAT(refs(cs.Upserts), ElementsAre(topicRef("payments").str(), topicRef("refunds").str()));
  for (const model::Entity& e : cs.Upserts) EXPECT_EQ(e.Seen, kT2);
  EXPECT_NE(TrackerPeer::seed(tracker), 0u);
  EXPECT_NE(TrackerPeer::seed(tracker), firstSeed) << "a fresh start draws a new seed";

  EXPECT_TRUE(tracker.Changes(after, {}, kT3).Empty());

  // Resetting a fresh tracker, or twice, changes nothing.
  Tracker fresh;
  fresh.Reset();
  fresh.Reset();
  EXPECT_EQ(fresh.Changes(after, {}, kT1).Upserts.size(), 2u);
}

TEST(TrackerTest, TrackersWithDifferentSeedsAgree) {
  // A run of worlds: each step changes something different.
  std::vector<std::pair<EntityMap, EdgeMap>> steps;
  EntityMap world = worldOf({topic("orders"), topic("payments"), topic("refunds")});
  EdgeMap links = edgesOf({edge("orders", "payments", "feeds", {1, model::TrafficMessages}),
                           edge("payments", "refunds", "feeds", {2, model::TrafficMessages})});
  // emplace_back copies both maps, so each step is frozen as it stands and the edits that follow
  // affect later steps only.
  steps.emplace_back(world, links);
  world.at(topicRef("orders")).Attrs["partitions"] = model::Number(6);
  steps.emplace_back(world, links);
  world.erase(topicRef("refunds"));
  links.erase(links.begin());
  world.at(topicRef("payments")).Tags = {"topic", "kafka"};
  steps.emplace_back(world, links);
  steps.emplace_back(world, links);
  world.emplace(topicRef("refunds"), topic("refunds"));
  // One edge is left by now, carrying rate 1 or 2 depending on which one the hash map gave up at
  // the erase. The value 3 differs from both, so this is a change either way.
  links.begin()->second.Traffic.Rate = 3;
  steps.emplace_back(world, links);

  Tracker low, high, drawn;
  // The extreme seeds 1 and 2^64-1 are set by hand, while `drawn` picks its own on its first call.
  // Digests then differ between the three trackers, but what is sent depends only on whether
  // digests match within one tracker, so the summaries must agree.
  TrackerPeer::startWith(low, 1);
  TrackerPeer::startWith(high, std::numeric_limits<uint64_t>::max());
  std::vector<std::string> seen;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& [ents, edges] = steps[i];
    std::string a = summary(low.Changes(ents, edges, kT1));
    EXPECT_EQ(a, summary(high.Changes(ents, edges, kT1)));
    EXPECT_EQ(a, summary(drawn.Changes(ents, edges, kT1)));
    seen.push_back(a);
  }
  EXPECT_EQ(seen[3], "") << "the fourth world repeats the third";
  EXPECT_NE(seen[1], "");
}

TEST(TrackerTest, ChangesOfReadsThroughPointers) {
  EntityMap world = worldOf({topic("orders"), topic("payments")});
  EdgeMap links = edgesOf({edge("orders", "payments", "feeds", {1, model::TrafficBytes})});
  EntityPtrMap ents;
  // The pointers lead into the nodes of `world`, which stay where they are as long as the entries
  // are not erased. The status change made below is therefore seen through them without rebuilding
  // the map.
  for (const auto& [ref, e] : world) ents.emplace(ref, &e);
  EdgePtrMap edges;
  for (const auto& [key, e] : links) edges.emplace(key, &e);

  Tracker byValue, byPointer;
  EXPECT_EQ(byValue.Changes(world, links, kT1), byPointer.ChangesOf(ents, edges, kT1));

  world.at(topicRef("orders")).Status.Level = model::StatusCrit;
  EXPECT_EQ(byValue.Changes(world, links, kT2), byPointer.ChangesOf(ents, edges, kT2));
}

TEST(TrackerTest, NullPointerCountsAsAbsent) {
  model::Entity orders = topic("orders");
  model::Entity payments = topic("payments");
  model::Edge feeds = edge("orders", "payments", "feeds");

  Tracker tracker;
  // A null for something not sent before is simply left out, with no removal either. The next call
  // supplies both records and so sends them; only then does a null turn into a removal.
  model::ChangeSet cs =
      tracker.ChangesOf({{orders.Ref, &orders}, {payments.Ref, nullptr}}, {{feeds.Key(), nullptr}}, kT1);
  EXPECT_THAT(refs(cs.Upserts), ElementsAre(orders.Ref.str()));
  EXPECT_THAT(cs.Edges, IsEmpty());

  tracker.ChangesOf({{orders.Ref, &orders}, {payments.Ref, &payments}}, {{feeds.Key(), &feeds}}, kT2);
  cs = tracker.ChangesOf({{orders.Ref, &orders}, {payments.Ref, nullptr}}, {{feeds.Key(), nullptr}}, kT3);
  EXPECT_THAT(refs(cs.Removes), ElementsAre(payments.Ref.str()));
  EXPECT_THAT(cs.RemoveEdges, ElementsAre(feeds.Key()));
  EXPECT_THAT(cs.Upserts, IsEmpty());
}

// The list form and the map form of the same worlds, call after call, give
// the same change sets, whatever order the lists come in; an identity listed
// twice counts with its last entry, as storing into a map would leave it.
TEST(TrackerTest, ListsAndMapsOfTheSameWorldsAgree) {
  model::Entity changed = topic("orders");
  changed.Status = {model::StatusWarn, "1 partition under-replicated"};
  model::Entity stale = topic("payments");
  stale.Name = "overwritten by the later entry";
  struct step {
    std::vector<model::Entity> entities;
    std::vector<model::Edge> edges;
  };
  const std::vector<step> steps = {
      {{topic("orders"), topic("payments"), topic("audit")},
       {edge("orders", "payments", "feeds", {1, model::TrafficMessages}), edge("audit", "orders", "reads")}},
      // Out of order, one entity changed, one edge's traffic changed, one
      // new edge before every other.
      {{topic("payments"), changed, topic("audit")},
       {edge("orders", "payments", "feeds", {2, model::TrafficMessages}), edge("audit", "orders", "reads"),
        edge("a", "b", "feeds")}},
      // Removals at both ends and in the middle, an entity listed twice.
      {{stale, topic("payments"), topic("zeta")}, {edge("orders", "payments", "feeds", {2, model::TrafficMessages})}},
      // Everything gone.
      {{}, {}},
      // Back again.
      {{topic("orders")}, {edge("audit", "orders", "reads")}},
  };
  // One tracker per input form, each going through the whole run, so a wrong record left by one
  // step shows up in the steps after it.
  Tracker byLists, byMaps, byMoves;
  TrackerPeer::startWith(byLists, 42);
  TrackerPeer::startWith(byMaps, 42);
  TrackerPeer::startWith(byMoves, 42);
  for (size_t i = 0; i < steps.size(); ++i) {
    World world{steps[i].entities, steps[i].edges};
    EntityMap entities;
    // insert_or_assign lets a later entry replace an earlier one, which is the rule for lists.
    // With emplace, `stale` would win in the third step and the two forms would disagree.
    for (const model::Entity& e : steps[i].entities) entities.insert_or_assign(e.Ref, e);
    EdgeMap edges;
    for (const model::Edge& e : steps[i].edges) edges.insert_or_assign(e.Key(), e);
    model::ChangeSet fromLists = byLists.Changes(world, kT1);
    model::ChangeSet fromMaps = byMaps.Changes(entities, edges, kT1);
    // A world given up is moved from: the same change set, the entity
    // listed twice sent once, as its last entry.
    model::ChangeSet fromMoves = byMoves.Changes(World{steps[i].entities, steps[i].edges}, kT1);
    // The summary shows a difference in readable form but covers little more than identities, so
    // the entities are also compared in full. The last check compares complete change sets, edges
    // included.
    EXPECT_EQ(summary(fromLists), summary(fromMaps)) << "step " << i;
    EXPECT_EQ(fromLists.Upserts, fromMaps.Upserts) << "step " << i;
    EXPECT_EQ(fromMoves, fromLists) << "step " << i;
  }
}

// The record keeps every identity it was given, whatever came and went
// around it: runs of edges from one entity that shrink, grow and move, and
// entities between others. Emptying the world then removes exactly what the
// last world held.
TEST(TrackerTest, RecordKeepsEveryIdentityAcrossCalls) {
  // Edges and entities are written here in sorted order, because the final check compares the
  // removals with these lists as they stand. "bb" falls between "b" and "c", and "aa" between "a"
  // and "b", so entries must be fitted into the middle of the record and into a run that shares
  // one From.
  const std::vector<std::vector<model::Edge>> worlds = {
      {edge("a", "b", "feeds"), edge("a", "c", "feeds"), edge("a", "c", "reads"), edge("b", "a", "feeds")},
      {edge("a", "b", "feeds"), edge("a", "bb", "feeds"), edge("a", "c", "reads"), edge("aa", "a", "feeds"),
       edge("b", "a", "feeds"), edge("b", "c", "feeds")},
      {edge("a", "c", "reads"), edge("b", "a", "feeds"), edge("b", "b", "feeds"), edge("c", "a", "feeds")},
      {edge("0", "a", "feeds"), edge("a", "c", "reads"), edge("c", "a", "feeds")},
  };
  const std::vector<std::vector<std::string>> entities = {
      {"b", "c"}, {"a", "b", "bb", "c"}, {"c", "d"}, {"0", "a", "c", "z"}};
  // Emptying the world wipes the record, so each stopping point needs a new tracker that replays
  // the worlds up to it: one world on the first pass, four on the last.
  for (size_t last = 0; last < worlds.size(); ++last) {
    Tracker tracker;
    for (size_t i = 0; i <= last; ++i) {
      World world;
      for (const std::string& name : entities[i]) world.Entities.push_back(topic(name));
      world.Edges = worlds[i];
      tracker.Changes(world, kT1);
      // The same world again takes the path that updates the record in place, whereas the call
      // before it generally had to write a new one. Both paths have to leave the identities intact
      // for the next world.
      model::ChangeSet again = tracker.Changes(world, kT2);
      EXPECT_TRUE(again.Upserts.empty() && again.Edges.empty() && again.Removes.empty() && again.RemoveEdges.empty())
          << "world " << i;
    }
    model::ChangeSet gone = tracker.Changes(World{}, kT3);
    EXPECT_EQ(keys(gone.RemoveEdges), keys(worlds[last])) << "after world " << last;
    std::vector<std::string> names;
    for (const model::EntityRef& r : gone.Removes) names.push_back(r.str());
    std::vector<std::string> want;
    for (const std::string& name : entities[last]) want.push_back(topicRef(name).str());
    EXPECT_EQ(names, want) << "after world " << last;
  }
}

TEST(WorldTest, OrderSortsKeepsTheLastOfAnIdentityAndFindsByIdentity) {
  model::Entity first = topic("orders");
  first.Name = "first";
  model::Entity last = topic("orders");
  last.Name = "last";
  // "orders" is at positions two and four, and the edge a-feeds-b at three and four with rates 1
  // and 2. Sorting must keep such equals in their given order, or at least remember it, so that
  // the last entry is the one that survives.
  World world{{topic("zeta"), first, topic("audit"), last},
              {edge("b", "a", "feeds"), edge("a", "b", "reads"), edge("a", "b", "feeds", {1, model::TrafficMessages}),
               edge("a", "b", "feeds", {2, model::TrafficMessages})}};
  EXPECT_FALSE(world.InOrder());
  world.Order();
  EXPECT_TRUE(world.InOrder());
  EXPECT_THAT(refs(world.Entities),
              ElementsAre(topicRef("audit").str(), topicRef("orders").str(), topicRef("zeta").str()));
  EXPECT_THAT(keys(world.Edges), ElementsAre(keyText(topicRef("a"), topicRef("b"), model::Relation("feeds")),
                                             keyText(topicRef("a"), topicRef("b"), model::Relation("reads")),
                                             keyText(topicRef("b"), topicRef("a"), model::Relation("feeds"))));

  ASSERT_NE(world.Find(topicRef("orders")), nullptr);
  EXPECT_EQ(world.Find(topicRef("orders"))->Name, "last");
  EXPECT_EQ(world.Find(topicRef("payments")), nullptr);
  const model::Edge* feeds = world.FindEdge({topicRef("a"), topicRef("b"), model::Relation("feeds")});
  ASSERT_NE(feeds, nullptr);
  EXPECT_EQ(feeds->Traffic.Rate, 2);
  // This key sorts before every edge in the list, and "payments" above falls between "orders" and
  // "zeta". In both places a binary search ends next to some other entry, so it must check for
  // equality before returning it.
  EXPECT_EQ(world.FindEdge({topicRef("a"), topicRef("a"), model::Relation("feeds")}), nullptr);
  EXPECT_TRUE(World{}.InOrder());
}

// Each pair is compared both ways round, and the swapped result must be the exact negative. That
// pins the return value to -1, 0 or 1 and not just to its sign, and shows that the order is
// consistent. References are built straight from text here, so short ones such as "x" will do.
TEST(CompareEdgeKeysTest, FromThenToThenRelationByByteValue) {
  auto key = [](std::string_view from, std::string_view to, std::string_view rel) {
    return model::EdgeKey{model::EntityRef(from), model::EntityRef(to), model::Relation(rel)};
  };
  struct Case {
    model::EdgeKey a, b;
    int want;
  };
  const std::vector<Case> cases = {
      {key("a/k/1", "a/k/2", "r"), key("a/k/1", "a/k/2", "r"), 0},
      {key("a/k/1", "a/k/9", "z"), key("a/k/2", "a/k/0", "a"), -1},  // From decides
      {key("a/k/1", "a/k/2", "z"), key("a/k/1", "a/k/3", "a"), -1},  // then To
      {key("a/k/1", "a/k/2", "b"), key("a/k/1", "a/k/2", "a"), 1},   // then Rel
      {key("a/k/Z", "x", "r"), key("a/k/a", "x", "r"), -1},          // upper case first
      {key("a/k/\xc3\xa9", "x", "r"), key("a/k/z", "x", "r"), 1},    // bytes unsigned
      {key("a/k/1", "x", "r"), key("a/k/10", "x", "r"), -1},         // prefix first
      {key("a/k/100", "x", "r"), key("a/k/20", "x", "r"), -1},       // text, not numbers
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareEdgeKeys(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareEdgeKeys(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(AppendValueTest, Encodings) {
  struct Case {
    model::Value v;
    std::string want;
  };
  // A number's 8 bytes, little-endian.
  auto bytes = [](uint64_t bits) {
    std::string out;
    // Shifting takes the lowest byte first whatever the byte order of the machine. For 1.5, bits
    // 3ff8000000000000, the result is six zero bytes, then f8, then 3f.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
    return out;
  };
  const uint64_t quietNaN = 0x7ff8000000000000ULL;
  // The first case passes a length because a plain literal would end at its zero byte. Type code
  // and unit are separate literals where the unit starts with a hex digit: "\x02c" would be read
  // as the byte 2c. In the last case the final two commas close the inner list's item and then the
  // inner list itself.
  const std::vector<Case> cases = {
      {model::Value(), std::string("\x00:", 2)},
      {model::Text("orders"), "\x01:orders"},
      {model::Number(1.5), "\x02:" + bytes(0x3ff8000000000000ULL)},
      {model::Number(3).In(model::Unit("count")),
       "\x02"
       "count:" +
           bytes(0x4008000000000000ULL)},
      {model::Number(-0.0), "\x02:" + bytes(0x8000000000000000ULL)},
      {model::Number(std::bit_cast<double>(quietNaN | 0x1234)), "\x02:" + bytes(quietNaN)},
      {model::Number(-std::numeric_limits<double>::quiet_NaN()), "\x02:" + bytes(quietNaN)},
      {model::Bool(true), "\x03:true"},
      {model::Timestamp(base::Time::FromUnixNanos(500000000)), "\x04:1970-01-01T00:00:00.5Z"},
      {model::ListOf({}), "\x05:"},
      {model::ListOf(
           {model::Text("a\"b"), model::Number(1).In(model::Unit("bytes")), model::ListOf({model::Text("c")})}),
       "\x05:\"a\\\"b\",\x02"
       "bytes:" +
           bytes(0x3ff0000000000000ULL) + ",\x05:\"c\",,"},
  };
  for (const Case& c : cases) {
    // Starting from a filled buffer shows that the encoding is added at the end and leaves what is
    // already there alone, which attribute digests need, as they put the key in front of the
    // value.
    std::string buf = "prefix";
    internal::appendValue(buf, c.v);
    EXPECT_EQ(buf, "prefix" + c.want) << c.v;
  }
}

// An attribute's digest is the seeded hash of its key's length (a uvarint),
// the key and the value's encoding, whichever way the tracker puts the bytes
// together: numbers under short names have a way of their own.
TEST(AttrDigestTest, HashesTheKeyAndTheValueEncoding) {
  // The key lengths 0, 127, 128 and 300 lie around the point where the length prefix grows from
  // one byte to two. The numbers include a negative zero and a NaN, whose encodings must be the
  // same here as in appendValue.
  const std::vector<std::pair<std::string, model::Value>> cases = {
      {"partitions", model::Number(3)},
      {"lag", model::Number(12345.5).In(model::Unit("count"))},
      {"messages_in", model::Number(-0.0).In(model::Unit("bytes_per_second"))},
      {"", model::Number(std::numeric_limits<double>::quiet_NaN())},
      {std::string(127, 'k'), model::Number(1).In(model::Unit("seconds"))},
      {std::string(128, 'k'), model::Number(1).In(model::Unit("seconds"))},
      {std::string(300, 'k'), model::Number(2)},
      {"state", model::Text("Stable")},
      {"brokers", model::ListOf({model::Number(1), model::Text("b")})},
  };
  Tracker tracker;
  TrackerPeer::startWith(tracker, 0x5eed);
  for (const auto& [key, value] : cases) {
    std::string bytes;
    uint64_t n = key.size();
    // Builds the length seven bits at a time, lowest first, with the high bit set on every byte
    // but the last. 127 gives 7f, 128 gives 80 01, and 300 gives ac 02. An empty key skips the
    // loop and still writes one zero byte.
    for (; n >= 0x80; n >>= 7) bytes.push_back(static_cast<char>((n & 0x7f) | 0x80));
    bytes.push_back(static_cast<char>(n));
    bytes += key;
    internal::appendValue(bytes, value);
    EXPECT_EQ(TrackerPeer::attrDigest(tracker, key, value), XXH3_64bits_withSeed(bytes.data(), bytes.size(), 0x5eed))
        << "key of " << key.size() << " bytes, " << value;
  }
}

TEST(NewSeedTest, NonZeroAndNotRepeated) {
  std::vector<uint64_t> seeds;
  for (int i = 0; i < 16; ++i) seeds.push_back(internal::newSeed());
  for (uint64_t s : seeds) EXPECT_NE(s, 0u);
  // Sorting brings equal seeds next to each other, so that adjacent_find sees any repeat among the
  // sixteen; it returns the end when there is none.
  std::sort(seeds.begin(), seeds.end());
  EXPECT_EQ(std::adjacent_find(seeds.begin(), seeds.end()), seeds.end());
}

}  // namespace
}  // namespace module

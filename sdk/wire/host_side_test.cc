/*
 * Sends records through an encoder and the matching decoder and expects them back unchanged, in
 * most tests by way of serialized bytes. Values are compared with sameBits and YAML trees with
 * sameTree, while the other records rely mainly on their own equality. sample() supplies the
 * change set that several tests share, and they depend on the order of its items. Much of the data
 * sits where an absent field and a zero one are easily confused: the epoch against the zero
 * instant, a zero rate with a unit, empty texts and lists.
 */
#include "sdk/wire/host_side.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/wire/decode.h"

namespace wire {
namespace {

using ::testing::ElementsAre;

constexpr int64_t kSecondNs = 1'000'000'000;

// Through the bytes of the wire, as the other end reads them.
template <typename Message>
Message overTheWire(const Message& m) {
  Message back;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so compiles only in void
  // functions. After a failed parse the test is marked failed but runs on with what `back` holds.
  EXPECT_TRUE(back.ParseFromString(m.SerializeAsString()));
  return back;
}

model::Value roundTrip(const model::Value& v) {
  modulev1::Value msg;
  encodeValue(v, &msg);
  return decodeValue(overTheWire(msg));
}

// Value::Equal compares numbers as doubles; a round trip must also keep NaN
// and the sign of zero.
bool sameBits(const model::Value& a, const model::Value& b) {
  // The unit is part of the value: 5 per second is not a plain 5. Comparing types first also lets
  // the branches below look at `a` alone to know what both sides hold.
  if (a.Type() != b.Type() || a.UnitIndex() != b.UnitIndex()) return false;
  if (a.Type() == model::TypeNumber) {
    // -0.0 == 0.0 is true, so the sign needs its own comparison, and a NaN equals nothing, itself
    // included, so two NaNs match by both being NaN. Their signs must agree, but their payload
    // bits are not compared.
    return std::signbit(a.Num()) == std::signbit(b.Num()) &&
           (std::isnan(a.Num()) ? std::isnan(b.Num()) : a.Num() == b.Num());
  }
  // Lists are walked here instead of being left to ==, so that a -0.0 or NaN inside a nested list
  // gets the strict number check. The sizes are compared first, which keeps the index valid for
  // `b`.
  if (a.Type() == model::TypeList) {
    if (a.List().size() != b.List().size()) return false;
    for (size_t i = 0; i < a.List().size(); ++i) {
      if (!sameBits(a.List()[i], b.List()[i])) return false;
    }
    return true;
  }
  return a == b;
}

TEST(ValueRoundTripTest, EveryKindOfValueComesBackTheSame) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    model::Value v;
  };
  // The cases pair values that a careless encoding would merge: none with empty text and empty
  // list, the epoch with the zero instant, -0.0 with 0. The instant before 1970 ends in a single
  // nanosecond: doubles of that size are 128 apart, so a detour through a double would lose it.
  const Case cases[] = {
      {"none", model::Value()},
      {"text", model::Text("héllo\n")},
      {"empty text", model::Text("")},
      {"NaN", model::Number(nan)},
      {"NaN with a unit", model::Number(nan).In(model::Unit("percent"))},
      {"negative zero", model::Number(-0.0)},
      {"+Inf in bytes per second", model::Number(inf).In(model::Unit("bytes_per_second"))},
      {"-Inf", model::Number(-inf)},
      {"smallest subnormal", model::Number(std::numeric_limits<double>::denorm_min())},
      {"5 per second", model::Number(5).In(model::Unit("per_second"))},
      {"every unit", model::Number(1).In(model::Unit("micrograms_per_cubic_metre"))},
      {"true", model::Bool(true)},
      {"false", model::Bool(false)},
      {"epoch", model::Timestamp(base::Time::FromUnixNanos(0))},
      {"before 1970", model::Timestamp(base::Time::FromUnixNanos(-1'000'000'000'000'000'001))},
      {"zero instant", model::Timestamp(base::Time())},
      {"latest instant", model::Timestamp(base::Time::FromUnixNanos(std::numeric_limits<int64_t>::max()))},
      {"empty list", model::ListOf({})},
      {"nested lists", model::ListOf({model::Number(-0.0).In(model::Unit("celsius")),
                                      model::ListOf({model::Text("a"), model::ListOf({}), model::Number(nan)}),
                                      model::Value(), model::Timestamp(base::Time::FromUnixNanos(-3))})},
  };
  for (const Case& c : cases) {
    // Adds the case name to each failure message inside the loop, which would otherwise show the
    // same line for all cases.
    SCOPED_TRACE(c.name);
    model::Value back = roundTrip(c.v);
    EXPECT_TRUE(sameBits(back, c.v)) << back.String() << " vs " << c.v.String();
    EXPECT_EQ(back.String(), c.v.String());
  }
}

TEST(ValueRoundTripTest, TheZeroInstantStaysZeroAndBefore1970IsNegative) {
  // An event can leave out its time, but a Timestamp value cannot, since the set member is what
  // gives its type. The zero instant therefore has to be recognized from the number that was sent.
  EXPECT_TRUE(roundTrip(model::Timestamp(base::Time())).Time().IsZero());
  modulev1::Value msg;
  encodeValue(model::Timestamp(base::Time::FromUnixNanos(-kSecondNs)), &msg);
  // The count is signed: one second before 1970 is -1,000,000,000, which prints as the last second
  // of 1969.
  EXPECT_EQ(msg.time_value(), -kSecondNs);
  EXPECT_EQ(decodeValue(msg).Time().RFC3339(), "1969-12-31T23:59:59Z");
}

TEST(ValueDecodeTest, UnitsOnlyTagKnownNumbers) {
  modulev1::Value msg;
  msg.set_number_value(3);
  // This name is not in the unit table, so the number comes back as a plain 3 with an empty unit
  // name.
  msg.set_unit("furlongs");
  EXPECT_EQ(decodeValue(msg).Unit().str(), "");
  modulev1::Value text;
  text.set_string_value("3");
  // The message allows a unit beside a text, but decodeValue reads the unit for numbers alone;
  // index 0 means untagged.
  text.set_unit("bytes");
  EXPECT_EQ(decodeValue(text).UnitIndex(), 0);
}

// Fills all five lists. Upserts, Edges and Events each hold a full item followed by one that lacks
// optional parts: an entity without time or place, an edge without traffic, an event without a
// date. Tests address these by index, so new items belong at the end.
model::ChangeSet sample() {
  model::ChangeSet cs;
  // The kind kafka/topic has a slash of its own, written %2F inside a ref so that it does not look
  // like a separator. The conversions must carry the escaped text as it is.
  cs.Removes = {model::EntityRef("prod/kafka%2Ftopic/gone")};
  cs.RemoveEdges = {{model::EntityRef("prod/a/1"), model::EntityRef("prod/b/2"), model::Relation("runs_on")}};
  model::Entity e;
  e.Ref = model::EntityRef("prod/kafka%2Ftopic/orders");
  e.Kind = model::Kind("kafka/topic");
  e.Name = "orders";
  e.Attrs = {{"partitions", model::Number(12).In(model::Unit("count"))},
             {"created", model::Timestamp(base::Time::FromUnixNanos(-5 * kSecondNs))},
             {"brokers", model::ListOf({model::Number(1), model::Number(2)})}};
  e.Status = {model::StatusCrit, "no leader"};
  e.Tags = {"kafka"};
  e.Source = model::ModuleID("prod");
  // A count of -1 is a real instant, one nanosecond before 1970, and must not be taken for a
  // marker of an unset time.
  e.Seen = base::Time::FromUnixNanos(-1);
  // Both coordinates are exact in binary floating point, so comparing them with == does not hinge
  // on rounding.
  e.Place = {48.25f, -3.5f, true};
  model::Entity bare;
  bare.Ref = model::EntityRef("prod/kafka%2Fbroker/1");
  cs.Upserts = {e, bare};
  model::Edge edge;
  edge.From = model::EntityRef("prod/kafka%2Fgroup/g");
  edge.To = model::EntityRef("prod/kafka%2Ftopic/orders");
  edge.Rel = model::Relation("consumes");
  edge.Weight = 2;
  // The rate is 0 but the unit is set, so the traffic has to be sent; an encoder that looked at
  // the rate alone would drop it.
  edge.Traffic = {0, model::TrafficBytes};
  edge.Attrs = {{"lag", model::Number(7)}};
  edge.Source = model::ModuleID("prod");
  model::Edge plain = edge;
  plain.Traffic = {};
  cs.Edges = {edge, plain};
  model::Event ev;
  ev.ID = "1";
  ev.Entity = e.Ref;
  // The epoch is count 0, the same number an unset field reads as, so only field presence
  // separates this event from the undated one below.
  ev.At = base::Time::FromUnixNanos(0);
  ev.Severity = model::SevWarn;
  ev.Kind = "isr-shrunk";
  ev.Message = "in-sync replicas shrank";
  ev.Fields = {{"partition", model::Number(3)}};
  ev.Source = model::ModuleID("prod");
  model::Event undated = ev;
  undated.At = base::Time();
  cs.Events = {ev, undated};
  return cs;
}

TEST(ChangeSetRoundTripTest, ComesBackEqual) {
  model::ChangeSet cs = sample();
  model::ChangeSet back = DecodeChangeSet(overTheWire(EncodeChangeSet(&cs)));
  EXPECT_EQ(back, cs);
  // Upserts[1] is the bare entity, Events[0] the one at the epoch and Events[1] the undated one.
  EXPECT_TRUE(back.Upserts[1].Seen.IsZero());
  EXPECT_FALSE(back.Events[0].At.IsZero());
  EXPECT_TRUE(back.Events[1].At.IsZero());
}

TEST(ChangeSetRoundTripTest, ThePlaceSourceIsNotSent) {
  model::ChangeSet cs = sample();
  // FromMembership differs from what a decoded place starts with, so the loss of the field shows
  // as FromModule.
  cs.Upserts[0].Place.From = model::FromMembership;
  model::ChangeSet back = DecodeChangeSet(overTheWire(EncodeChangeSet(&cs)));
  EXPECT_EQ(back.Upserts[0].Place.From, model::FromModule);
  EXPECT_TRUE(back.Upserts[0].Place.Known);
}

TEST(ListsRoundTripTest, MetricsSeriesEventsRefsActions) {
  std::vector<module::Metric> metrics = {
      {"kafka.lag", model::Unit("count"), "Messages behind", {model::Kind("kafka/group")}, "OffsetFetch", false, true}};
  // A repeated field cannot be serialized by itself, so each list travels inside its response
  // message. The parsed message is a temporary that lives to the end of the full expression, long
  // enough for DecodeMetrics to copy what it needs.
  EXPECT_EQ(DecodeMetrics(overTheWire([&] {
                            modulev1::MetricsResponse r;
                            *r.mutable_metrics() = EncodeMetrics(metrics);
                            return r;
                          }())
                              .metrics()),
            metrics);

  // The second series is entirely empty and must still come back as an element. In the first, the
  // time 0 and the value 0 are ordinary data and must not vanish.
  std::vector<data::Series> series = {{{model::EntityRef("prod/kafka%2Ftopic/orders"), "kafka.messages_in"},
                                       model::Unit("per_second"),
                                       {{-kSecondNs, 1}, {0, 2.5}, {kSecondNs, 0}}},
                                      {}};
  modulev1::QuerySeriesResponse sr;
  *sr.mutable_series() = EncodeSeries(series);
  EXPECT_EQ(DecodeSeries(overTheWire(sr).series()), series);

  model::ChangeSet cs = sample();
  modulev1::QueryEventsResponse er;
  *er.mutable_events() = EncodeEvents(cs.Events);
  EXPECT_EQ(DecodeEvents(overTheWire(er).events()), cs.Events);

  std::vector<model::EntityRef> refs = {model::EntityRef("a/b/c"), model::EntityRef("a/b/d")};
  EXPECT_EQ(DecodeRefs(EncodeRefs(refs)), refs);

  // In the parameter, 0 and 3600 are its min and max, the empty braces its choices and "10s" its
  // default.
  std::vector<module::Action> actions = {{"restart",
                                          "Restart",
                                          "restarts it",
                                          {model::Kind("kafka/broker")},
                                          {{"after", "After", module::ParamDuration, 0, 3600, {}, "10s"}}}};
  modulev1::ActionsResponse ar;
  *ar.mutable_actions() = EncodeActions(actions);
  EXPECT_EQ(DecodeActions(overTheWire(ar).actions()), actions);
}

TEST(QueryRoundTripTest, SeriesQuery) {
  data::SeriesQuery q;
  q.Entities = {model::EntityRef("prod/kafka%2Ftopic/orders")};
  q.Filter.Kinds = {model::Kind("kafka/topic")};
  q.Filter.Statuses = {model::StatusWarn};
  q.Filter.Attrs = {{"lag", data::Op(">="), "10"}};
  q.Metrics = {"kafka.lag"};
  // Open at the far end: the zero To is left out of the message, while the window itself is
  // present because From is set.
  q.Window = {base::Time::FromUnixNanos(-kSecondNs), base::Time()};
  q.Step = 30 * base::kSecond;
  q.Agg = data::AggMax;
  q.Native = "n";
  q.Top = 4;
  modulev1::SeriesQuery msg = overTheWire(EncodeSeriesQuery(q));
  EXPECT_TRUE(msg.window().has_from());
  EXPECT_FALSE(msg.window().has_to());
  data::SeriesQuery back = DecodeSeriesQuery(&msg);
  EXPECT_EQ(back.Entities, q.Entities);
  // The filters are compared by their printed form, so the check reaches as far as what String()
  // writes.
  EXPECT_EQ(back.Filter.String(), q.Filter.String());
  EXPECT_EQ(back.Metrics, q.Metrics);
  EXPECT_EQ(back.Window, q.Window);
  EXPECT_EQ(back.Step, q.Step);
  EXPECT_EQ(back.Agg, q.Agg);
  EXPECT_EQ(back.Native, q.Native);
  EXPECT_EQ(back.Top, q.Top);

  data::SeriesQuery zero;
  modulev1::SeriesQuery bare = EncodeSeriesQuery(zero);
  EXPECT_FALSE(bare.has_filter());
  EXPECT_FALSE(bare.has_window());
}

TEST(QueryRoundTripTest, EventQueryAndActionRequest) {
  // From is the epoch, so the window's start must be sent although its count is 0. The limit of -5
  // must come back as it is, without being clamped or read as unset.
  module::EventQuery q{{model::EntityRef("a/b/c")},
                       {base::Time::FromUnixNanos(0), base::Time::FromUnixNanos(10)},
                       model::SevError,
                       {"broker-left"},
                       -5};
  modulev1::EventQuery msg = overTheWire(EncodeEventQuery(q));
  EXPECT_EQ(DecodeEventQuery(&msg), q);

  module::ActionRequest req{model::ModuleID("prod"), "restart", model::EntityRef("a/b/c"), {{"after", "10s"}}};
  modulev1::DoRequest dmsg = overTheWire(EncodeActionRequest(req));
  EXPECT_EQ(DecodeActionRequest(&dmsg), req);
}

bool sameTree(const yaml::Node& a, const yaml::Node& b) {
  // Line and column count as part of the node, so lost positions fail the test too. For aliases
  // only presence is compared here, which makes it valid to dereference both below.
  if (a.kind != b.kind || a.style != b.style || a.tag != b.tag || a.value != b.value || a.anchor != b.anchor ||
      a.line != b.line || a.column != b.column || a.content.size() != b.content.size() ||
      (a.alias == nullptr) != (b.alias == nullptr)) {
    return false;
  }
  // Targets are compared by content, not by pointer, because decoding builds new nodes.
  if (a.alias && !sameTree(*a.alias, *b.alias)) return false;
  for (size_t i = 0; i < a.content.size(); ++i) {
    if (!sameTree(a.content[i], b.content[i])) return false;
  }
  return true;
}

TEST(ConfigRoundTripTest, TreesWithAliasesComeBackTheSame) {
  // Together the nodes stand for a mapping whose `interval` is the quoted text 10s with the anchor
  // iv, and whose `stale_after` is an alias to it. The alias node keeps the anchor's name as its
  // value and points to a copy of the target.
  yaml::Node value{yaml::kScalar, yaml::kSingleQuotedStyle, "!!str", "10s", "iv", nullptr, {}, 2, 11};
  yaml::Node alias{yaml::kAlias, 0, "", "iv", "", std::make_shared<const yaml::Node>(value), {}, 3, 13};
  yaml::Node root{yaml::kMapping, 0, "!!map", "", "", nullptr, {}, 2, 1};
  // Keys and values alternate, so the alias is child 3, the index the check on the message uses.
  root.content = {yaml::Node{yaml::kScalar, 0, "!!str", "interval", "", nullptr, {}, 2, 1}, value,
                  yaml::Node{yaml::kScalar, 0, "!!str", "stale_after", "", nullptr, {}, 3, 1}, alias};
  module::Config config{"prod", 7, root};

  modulev1::ConfigureRequest msg = overTheWire(EncodeConfig(config));
  ASSERT_EQ(msg.options().content(3).content_size(), 1);  // the target travels as the only child
  module::Config back = DecodeConfig(msg);
  EXPECT_EQ(back.Name, "prod");
  EXPECT_EQ(back.Line, 7);
  EXPECT_TRUE(sameTree(back.Options, root));

  EXPECT_FALSE(EncodeConfig(module::Config{"prod", 1, {}}).has_options());
}

}  // namespace
}  // namespace wire

/*
 * Builds protocol messages by hand, decodes them and compares the resulting records with expected
 * values. The tests follow the decoders from the options tree through times, windows and series
 * queries to events and actions. They dwell on the cases where a plain copy would not do: aliases,
 * absent fields, numbers wider than the model's codes, and null messages.
 */
#include "sdk/wire/decode.h"

#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wire {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Makes a leaf node with a string tag. Style 0 sets no style flag; a caller passes one only where
// the test looks at quoting.
modulev1::YamlNode scalar(std::string value, int line, int column, uint32_t style = 0) {
  modulev1::YamlNode n;
  n.set_kind(yaml::kScalar);
  n.set_style(style);
  n.set_tag("!!str");
  n.set_value(std::move(value));
  n.set_line(line);
  n.set_column(column);
  return n;
}

// Name and line are set to show that they arrive even when the options are missing.
TEST(DecodeConfigTest, WithoutOptionsTheTreeIsTheEmptyNode) {
  modulev1::ConfigureRequest req;
  req.set_name("prod");
  req.set_line(12);
  module::Config config = DecodeConfig(req);
  EXPECT_EQ(config.Name, "prod");
  EXPECT_EQ(config.Line, 12);
  EXPECT_TRUE(config.Options.IsZero());
  EXPECT_THAT(config.Options.content, IsEmpty());
  EXPECT_EQ(config.Options.alias, nullptr);
}

// brokers: &seeds [a:9092]
// backup: *seeds
TEST(DecodeConfigTest, CopiesEveryFieldAndTurnsAnAliasChildIntoItsTarget) {
  modulev1::ConfigureRequest req;
  req.set_name("prod");
  modulev1::YamlNode* root = req.mutable_options();
  root->set_kind(yaml::kMapping);
  root->set_tag("!!map");
  root->set_line(3);
  root->set_column(5);
  *root->add_content() = scalar("brokers", 3, 5);
  // Built once and copied into the tree twice, as the value of "brokers" and as the child of the
  // alias, which is how the host sends a reference.
  modulev1::YamlNode seq;
  seq.set_kind(yaml::kSequence);
  seq.set_style(yaml::kFlowStyle);
  seq.set_anchor("seeds");
  seq.set_line(3);
  seq.set_column(14);
  *seq.add_content() = scalar("a:9092", 3, 22, yaml::kDoubleQuotedStyle);
  *root->add_content() = seq;
  *root->add_content() = scalar("backup", 4, 5);
  modulev1::YamlNode* alias = root->add_content();
  alias->set_kind(yaml::kAlias);
  alias->set_value("seeds");
  alias->set_line(4);
  alias->set_column(13);
  *alias->add_content() = seq;

  yaml::Node node = DecodeConfig(req).Options;
  EXPECT_EQ(node.kind, yaml::kMapping);
  EXPECT_EQ(node.tag, "!!map");
  EXPECT_EQ(node.line, 3);
  EXPECT_EQ(node.column, 5);
  // Stops here on a wrong count, before the children are indexed.
  ASSERT_EQ(node.content.size(), 4u);
  EXPECT_EQ(node.content[0].value, "brokers");
  const yaml::Node& brokers = node.content[1];
  EXPECT_EQ(brokers.kind, yaml::kSequence);
  EXPECT_EQ(brokers.style, static_cast<uint32_t>(yaml::kFlowStyle));
  EXPECT_EQ(brokers.anchor, "seeds");
  ASSERT_EQ(brokers.content.size(), 1u);
  EXPECT_EQ(brokers.content[0].value, "a:9092");
  EXPECT_EQ(brokers.content[0].tag, "!!str");
  // Shows that the style set on the message reaches the node, since the answer depends on the
  // double-quoted flag.
  EXPECT_TRUE(brokers.content[0].IsQuotedOrBlock());
  EXPECT_EQ(brokers.content[0].line, 3);
  EXPECT_EQ(brokers.content[0].column, 22);

  // The alias keeps its own kind, name and position. Only its child has moved, from the content to
  // the target.
  const yaml::Node& backup = node.content[3];
  EXPECT_EQ(backup.kind, yaml::kAlias);
  EXPECT_EQ(backup.value, "seeds");
  EXPECT_THAT(backup.content, IsEmpty());
  ASSERT_NE(backup.alias, nullptr);
  // The target is a whole decoded node with its anchor and children, not just a name to be looked
  // up.
  EXPECT_EQ(backup.alias->kind, yaml::kSequence);
  EXPECT_EQ(backup.alias->anchor, "seeds");
  ASSERT_EQ(backup.alias->content.size(), 1u);
  EXPECT_EQ(backup.alias->content[0].value, "a:9092");
}

// Zero and two children lie on either side of the single child that makes a target. In both cases
// the children must stay in the content, in order.
TEST(DecodeConfigTest, AnAliasWithoutExactlyOneChildHasNoTarget) {
  for (int children : {0, 2}) {
    SCOPED_TRACE(children);
    modulev1::ConfigureRequest req;
    modulev1::YamlNode* alias = req.mutable_options();
    alias->set_kind(yaml::kAlias);
    for (int i = 0; i < children; ++i) *alias->add_content() = scalar("x" + std::to_string(i), 1, 1);
    yaml::Node node = DecodeConfig(req).Options;
    EXPECT_EQ(node.alias, nullptr);
    ASSERT_EQ(node.content.size(), static_cast<size_t>(children));
    if (children == 2) {
      EXPECT_EQ(node.content[1].value, "x1");
    }
  }
}

// A document with one child meets the condition on the count but not the one on the kind, so its
// child stays where it is.
TEST(DecodeConfigTest, OnlyAliasesTakeATarget) {
  modulev1::ConfigureRequest req;
  modulev1::YamlNode* doc = req.mutable_options();
  doc->set_kind(yaml::kDocument);
  *doc->add_content() = scalar("x", 1, 1);
  yaml::Node node = DecodeConfig(req).Options;
  EXPECT_EQ(node.alias, nullptr);
  ASSERT_EQ(node.content.size(), 1u);
}

// A count of 0 is a real instant, the epoch, and must differ from no count at all. Negative counts
// are instants before the epoch.
TEST(DecodeTimeTest, PresenceDecidesNotTheCount) {
  EXPECT_TRUE(decodeTime(std::nullopt).IsZero());
  EXPECT_EQ(decodeTime(0), base::Time::FromUnixNanos(0));
  EXPECT_FALSE(decodeTime(0).IsZero());
  EXPECT_EQ(decodeTime(-1).UnixNanos(), -1);
  // The smallest count is still a bound the host gave: the earliest instant.
  const int64_t min = std::numeric_limits<int64_t>::min();
  // The smallest count moves up by one, from -9223372036854775808 to -9223372036854775807, so that
  // it does not read as the zero instant.
  EXPECT_FALSE(decodeTime(min).IsZero());
  EXPECT_EQ(decodeTime(min).UnixNanos(), min + 1);
}

// Fills every field of the query and its filter, then checks each one in the record. The window
// gets only its start, so its end must come out as the zero instant.
TEST(DecodeSeriesQueryTest, Fields) {
  modulev1::SeriesQuery q;
  q.add_entities("prod/kafka%2Ftopic/orders");
  q.add_entities("prod/kafka%2Ftopic/audit");
  q.add_metrics("kafka.lag");
  q.mutable_window()->set_from(-10);
  q.set_step(5'000'000'000);
  q.set_agg(modulev1::AGGREGATION_P95);
  q.set_native("lag > 5");
  q.set_top(3);
  modulev1::Filter* f = q.mutable_filter();
  f->add_kinds("kafka/topic");
  f->add_sources("prod");
  f->add_statuses(modulev1::STATUS_LEVEL_WARN);
  f->add_statuses(modulev1::StatusLevel(0x104));  // narrowed to its low 8 bits: 4
  f->add_metrics("kafka.lag");
  f->add_same_as("prod/kafka%2Fcluster/c1");
  f->add_tags("blue");
  modulev1::Predicate* p = f->add_attrs();
  p->set_key("lag");
  p->set_op(">=");
  p->set_value("1000");
  // Must come out as a default Predicate in second place, neither dropped nor merged with the
  // first.
  f->add_attrs();  // an empty predicate

  data::SeriesQuery out = DecodeSeriesQuery(&q);
  EXPECT_THAT(out.Entities,
              ElementsAre(model::EntityRef("prod/kafka%2Ftopic/orders"), model::EntityRef("prod/kafka%2Ftopic/audit")));
  EXPECT_THAT(out.Metrics, ElementsAre("kafka.lag"));
  EXPECT_EQ(out.Window.From, base::Time::FromUnixNanos(-10));
  EXPECT_TRUE(out.Window.To.IsZero());
  EXPECT_EQ(out.Step, 5 * base::kSecond);
  EXPECT_EQ(out.Agg, data::AggP95);
  EXPECT_EQ(out.Native, "lag > 5");
  EXPECT_EQ(out.Top, 3);
  EXPECT_THAT(out.Filter.Kinds, ElementsAre(model::Kind("kafka/topic")));
  EXPECT_THAT(out.Filter.Sources, ElementsAre(model::ModuleID("prod")));
  // 0x104 is 260; without the part above the low 8 bits, 256, it leaves 4, the code of StatusDown.
  EXPECT_THAT(out.Filter.Statuses, ElementsAre(model::StatusWarn, model::StatusDown));
  EXPECT_THAT(out.Filter.Metrics, ElementsAre("kafka.lag"));
  EXPECT_THAT(out.Filter.SameAs, ElementsAre(model::EntityRef("prod/kafka%2Fcluster/c1")));
  EXPECT_THAT(out.Filter.Tags, ElementsAre("blue"));
  EXPECT_THAT(out.Filter.Attrs, ElementsAre(data::Predicate{"lag", data::Op(">="), "1000"}, data::Predicate{}));
  // decodeFilter does not touch Offers or Linked, so both still test false.
  EXPECT_FALSE(out.Filter.Offers);
  EXPECT_FALSE(out.Filter.Linked);
}

// Negative tops become 0, down to the smallest int32, while the largest passes unchanged. For the
// aggregation, 0x1ff loses its ninth bit and becomes 0xff, and 7 stays 7.
TEST(DecodeSeriesQueryTest, NumbersAtTheirEdges) {
  struct Case {
    int32_t top;
    int64_t want_top;
    int agg;
    data::Aggregation want_agg;
    // Has no wanted counterpart, because the decoded count must equal the input, negative and
    // smallest values included.
    int64_t step;
  };
  const Case cases[] = {
      {-5, 0, 0, data::AggNone, -1},
      {std::numeric_limits<int32_t>::min(), 0, 1, data::AggAvg, 0},
      {0, 0, 7, static_cast<data::Aggregation>(7), 1},
      {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), 0x1ff,
       static_cast<data::Aggregation>(0xff), std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    modulev1::SeriesQuery q;
    q.set_top(c.top);
    // The cast lets numbers such as 0x1ff into a field whose type is an enumeration.
    q.set_agg(static_cast<modulev1::Aggregation>(c.agg));
    q.set_step(c.step);
    data::SeriesQuery out = DecodeSeriesQuery(&q);
    EXPECT_EQ(out.Top, c.want_top);
    EXPECT_EQ(out.Agg, c.want_agg);
    EXPECT_EQ(out.Step.count(), c.step);
  }
}

// A null pointer takes the early return, while an empty message runs through all the conversions.
// Both must end in the same zero record.
TEST(DecodeSeriesQueryTest, AbsentPartsGiveZeroes) {
  // The cast gives both elements one type, without which the braced list could not be deduced.
  for (const modulev1::SeriesQuery* q :
       {static_cast<const modulev1::SeriesQuery*>(nullptr), &modulev1::SeriesQuery::default_instance()}) {
    data::SeriesQuery out = DecodeSeriesQuery(q);
    EXPECT_THAT(out.Entities, IsEmpty());
    EXPECT_TRUE(out.Filter.IsZero());
    EXPECT_EQ(out.Window, data::TimeWindow{});
    EXPECT_EQ(out.Step.count(), 0);
    EXPECT_EQ(out.Agg, data::AggNone);
    EXPECT_EQ(out.Top, 0);
  }
}

// The pairs cover both ends open, each end alone at the epoch, both set, and both at the smallest
// count.
TEST(DecodeWindowTest, EachEndIndependently) {
  struct Case {
    std::optional<int64_t> from, to;
  };
  const int64_t min = std::numeric_limits<int64_t>::min();
  const Case cases[] = {{std::nullopt, std::nullopt}, {0, std::nullopt}, {std::nullopt, 0}, {-7, 9}, {min, min}};
  for (const Case& c : cases) {
    modulev1::TimeWindow w;
    if (c.from) w.set_from(*c.from);
    if (c.to) w.set_to(*c.to);
    data::TimeWindow out = decodeWindow(w);
    EXPECT_EQ(out.From, decodeTime(c.from));
    EXPECT_EQ(out.To, decodeTime(c.to));
    // Comparing with decodeTime alone would miss an error inside decodeTime itself. This asks the
    // question directly: an end is the zero instant exactly when it was absent.
    EXPECT_EQ(out.From.IsZero(), !c.from.has_value());
    EXPECT_EQ(out.To.IsZero(), !c.to.has_value());
  }
}

// Here only the end of the window is set, the reverse of the series query test, so the start must
// stay open.
TEST(DecodeEventQueryTest, LimitIsPassedOnEvenWhenNegative) {
  modulev1::EventQuery q;
  q.add_entities("prod/kafka%2Fbroker/1");
  q.mutable_window()->set_to(100);
  q.set_min_severity(modulev1::SEVERITY_WARN);
  q.add_kinds("broker-left");
  q.set_limit(-5);
  module::EventQuery out = DecodeEventQuery(&q);
  EXPECT_THAT(out.Entities, ElementsAre(model::EntityRef("prod/kafka%2Fbroker/1")));
  EXPECT_TRUE(out.Window.From.IsZero());
  EXPECT_EQ(out.Window.To, base::Time::FromUnixNanos(100));
  EXPECT_EQ(out.MinSeverity, model::SevWarn);
  EXPECT_THAT(out.Kinds, ElementsAre("broker-left"));
  EXPECT_EQ(out.Limit, -5);

  // 0x203 is 2 × 256 + 3, so the low 8 bits leave 3, the code of SevError.
  q.set_min_severity(modulev1::Severity(0x203));
  EXPECT_EQ(DecodeEventQuery(&q).MinSeverity, model::SevError);

  EXPECT_EQ(DecodeEventQuery(nullptr), module::EventQuery{});
}

// Decodes the same message twice, first without parameters and then with two, so the first result
// shows that an absent map gives an empty one.
TEST(DecodeActionRequestTest, Fields) {
  modulev1::DoRequest req;
  req.set_instance("prod");
  req.set_action("reset-offsets");
  req.set_entity("prod/kafka%2Fgroup/billing");
  module::ActionRequest bare = DecodeActionRequest(&req);
  EXPECT_EQ(bare.Instance, model::ModuleID("prod"));
  EXPECT_EQ(bare.Action, "reset-offsets");
  EXPECT_EQ(bare.Entity, model::EntityRef("prod/kafka%2Fgroup/billing"));
  EXPECT_THAT(bare.Params, IsEmpty());

  (*req.mutable_params())["to"] = "earliest";
  (*req.mutable_params())["by"] = "";
  module::ActionRequest full = DecodeActionRequest(&req);
  // Comparing the whole map also proves that "by" is kept although its value is empty, and that
  // nothing else was added.
  EXPECT_EQ(full.Params, (std::map<std::string, std::string>{{"by", ""}, {"to", "earliest"}}));

  EXPECT_EQ(DecodeActionRequest(nullptr), module::ActionRequest{});
}

}  // namespace
}  // namespace wire

/*
 * Does the host's half of the protocol: it turns the messages a module sends into model records,
 * and the host's configuration, queries and action requests into messages. It mirrors decode.h and
 * encode.h, and a change to a field's meaning there has to be matched here. List decoders apply a
 * single-record decoder to each element; entities, edges and events share decodeAttrs, which
 * relies on decodeValue. The functions keep no state, and absent optional fields become the
 * model's zero values.
 */
#include "sdk/wire/host_side.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "sdk/wire/decode.h"
#include "sdk/wire/lists.h"

namespace wire {

namespace {

// Keys are unique in a protobuf map, so no emplace meets an entry that is already there.
model::AttrMap decodeAttrs(const google::protobuf::Map<std::string, modulev1::Value>& attrs) {
  // The message's map comes in no particular order: the entries are put in
  // place one by one, in one block made for them all.
  model::AttrMap out;
  out.reserve(attrs.size());
  for (const auto& [key, value] : attrs) out.emplace(key, decodeValue(value));
  return out;
}

// Sets each end on its own. encodeTime gives nothing for the zero instant, so an open end stays
// absent and decodeWindow reads it back as the zero instant, while the epoch itself is sent as 0.
void setWindow(const data::TimeWindow& window, modulev1::TimeWindow* out) {
  if (std::optional<int64_t> from = encodeTime(window.From)) out->set_from(*from);
  if (std::optional<int64_t> to = encodeTime(window.To)) out->set_to(*to);
}

}  // namespace

// Picks the conversion by the member that is set, and calls itself for the elements of a list, so
// lists may be nested. A message with no member set gives the zero Value, the counterpart of what
// encodeValue does with it.
model::Value decodeValue(const modulev1::Value& msg) {
  switch (msg.value_case()) {
    case modulev1::Value::kStringValue: return model::Text(msg.string_value());
    case modulev1::Value::kNumberValue: return model::Number(msg.number_value()).In(model::Unit(msg.unit()));
    case modulev1::Value::kBoolValue: return model::Bool(msg.bool_value());
    // Bypasses decodeTime on purpose of range: that function moves the smallest int64, which the
    // model keeps for the zero instant, one nanosecond later, and a time value may be the zero
    // instant.
    case modulev1::Value::kTimeValue: return model::Timestamp(base::Time::FromUnixNanos(msg.time_value()));
    case modulev1::Value::kListValue:
      return model::ListOf(mapSlice<model::Value>(msg.list_value().values(), decodeValue));
    default: return model::Value();
  }
}

model::Entity decodeEntity(const modulev1::Entity& msg) {
  model::Entity e;
  e.Ref = model::EntityRef(msg.ref());
  e.Kind = model::Kind(msg.kind());
  e.Name = msg.name();
  e.Attrs = decodeAttrs(msg.attrs());
  // The level keeps the low 8 bits of the wire number, so 257 would become 1.
  e.Status = {narrow<model::StatusLevel>(msg.status()), msg.reason()};
  e.Tags = convertStrings<std::string>(msg.tags());
  e.Source = model::ModuleID(msg.source());
  // Presence decides, not the number: a seen of 0 is the epoch, and a missing one is the zero
  // instant. Testing for 0 instead would lose the epoch.
  e.Seen = decodeTime(msg.has_seen() ? std::optional<int64_t>(msg.seen()) : std::nullopt);
  // Latitude 0 and longitude 0 are real coordinates, so Known records that a place was sent. The
  // place's source does not travel and keeps its default.
  if (msg.has_place()) {
    e.Place.Lat = static_cast<float>(msg.place().lat());
    e.Place.Lon = static_cast<float>(msg.place().lon());
    e.Place.Known = true;
  }
  return e;
}

model::Edge decodeEdge(const modulev1::Edge& msg) {
  model::Edge e;
  e.From = model::EntityRef(msg.from());
  e.To = model::EntityRef(msg.to());
  e.Rel = model::Relation(msg.rel());
  e.Weight = msg.weight();
  e.Attrs = decodeAttrs(msg.attrs());
  e.Source = model::ModuleID(msg.source());
  if (msg.has_traffic()) {
    // The rate is kept whether or not the unit name is recognised.
    e.Traffic.Rate = msg.traffic().rate();
    // An unknown unit name leaves the unit at TrafficNone.
    if (!msg.traffic().unit().empty()) (void)model::ParseTrafficUnit(msg.traffic().unit(), &e.Traffic.Unit);
  }
  return e;
}

model::Event decodeEvent(const modulev1::Event& msg) {
  model::Event e;
  e.ID = msg.id();
  e.Entity = model::EntityRef(msg.entity());
  e.At = decodeTime(msg.has_at() ? std::optional<int64_t>(msg.at()) : std::nullopt);
  e.Severity = narrow<model::Severity>(msg.severity());
  e.Kind = msg.kind();
  e.Message = msg.message();
  e.Fields = decodeAttrs(msg.fields());
  e.Source = model::ModuleID(msg.source());
  return e;
}

// Nothing is matched across the five lists: an entity named in both Removes and Upserts stays in
// both.
model::ChangeSet DecodeChangeSet(const modulev1::ChangeSet& changes) {
  model::ChangeSet out;
  out.Removes = convertStrings<model::EntityRef>(changes.removes());
  out.RemoveEdges = mapSlice<model::EdgeKey>(changes.remove_edges(), [](const modulev1::EdgeKey& k) {
    // Filled by position. The first two members have the same type, so swapping them would still
    // compile and would reverse the edge.
    return model::EdgeKey{model::EntityRef(k.from()), model::EntityRef(k.to()), model::Relation(k.rel())};
  });
  out.Upserts = mapSlice<model::Entity>(changes.upserts(), decodeEntity);
  out.Edges = mapSlice<model::Edge>(changes.edges(), decodeEdge);
  out.Events = mapSlice<model::Event>(changes.events(), decodeEvent);
  return out;
}

std::vector<module::Metric> DecodeMetrics(const List<modulev1::Metric>& metrics) {
  return mapSlice<module::Metric>(metrics, [](const modulev1::Metric& m) {
    module::Metric out;
    out.Name = m.name();
    out.Unit = model::Unit(m.unit());
    out.Description = m.description();
    out.Kinds = convertStrings<model::Kind>(m.kinds());
    out.Native = m.native();
    out.Extra = m.extra();
    out.Joined = m.joined();
    return out;
  });
}

std::vector<data::Series> DecodeSeries(const List<modulev1::Series>& series) {
  return mapSlice<data::Series>(series, [](const modulev1::Series& s) {
    data::Series out;
    out.Ref = {model::EntityRef(s.ref().entity()), s.ref().metric()};
    out.Unit = model::Unit(s.unit());
    // Times and values are parallel lists, and the shorter one sets the number of points: 3 times
    // with 2 values give 2 points. Indexing up to the longer size would read past the end of the
    // other list.
    int n = std::min(s.times_size(), s.values_size());
    out.Points.reserve(n);
    for (int i = 0; i < n; ++i) out.Points.push_back({s.times(i), s.values(i)});
    return out;
  });
}

std::vector<model::Event> DecodeEvents(const List<modulev1::Event>& events) {
  return mapSlice<model::Event>(events, decodeEvent);
}

std::vector<model::EntityRef> DecodeRefs(const List<std::string>& refs) {
  return convertStrings<model::EntityRef>(refs);
}

std::vector<module::Action> DecodeActions(const List<modulev1::Action>& actions) {
  return mapSlice<module::Action>(actions, [](const modulev1::Action& a) {
    module::Action out;
    out.ID = a.id();
    out.Title = a.title();
    out.Changes = a.changes();
    out.Kinds = convertStrings<model::Kind>(a.kinds());
    out.Params = mapSlice<module::Param>(a.params(), [](const modulev1::Param& p) {
      // Filled by position, so this order must follow the declaration of module::Param.
      return module::Param{p.name(),         p.title(), narrow<module::ParamType>(p.type()),
                           p.min(),          p.max(),   convertStrings<std::string>(p.choices()),
                           p.default_value()};
    });
    return out;
  });
}

// Writes the node and then its subtree, depth first. The message has no separate place for an
// alias target, so the target goes in as a content child; decodeNode takes the single child of an
// alias node as its target again. The target is written out in full at each alias that points to
// it.
void encodeNode(const yaml::Node& node, modulev1::YamlNode* out) {
  out->set_kind(node.kind);
  out->set_style(node.style);
  out->set_tag(node.tag);
  out->set_value(node.value);
  out->set_anchor(node.anchor);
  out->set_line(node.line);
  out->set_column(node.column);
  for (const yaml::Node& child : node.content) encodeNode(child, out->add_content());
  if (node.alias) encodeNode(*node.alias, out->add_content());
}

modulev1::ConfigureRequest EncodeConfig(const module::Config& config) {
  modulev1::ConfigureRequest out;
  out.set_name(config.Name);
  out.set_line(config.Line);
  // Calling mutable_options is enough to make the field present, so the test comes first;
  // DecodeConfig turns absent options into the node of kind kNoKind.
  if (!config.Options.IsZero()) encodeNode(config.Options, out.mutable_options());
  return out;
}

modulev1::SeriesQuery EncodeSeriesQuery(const data::SeriesQuery& query) {
  modulev1::SeriesQuery out;
  convertStrings(query.Entities, out.mutable_entities());
  const data::Filter& f = query.Filter;
  // A zero filter is left out of the message. Otherwise the lists and predicates below are what
  // travels; the filter's callbacks are not sent.
  if (!f.IsZero()) {
    modulev1::Filter* filter = out.mutable_filter();
    convertStrings(f.Kinds, filter->mutable_kinds());
    convertStrings(f.Sources, filter->mutable_sources());
    for (model::StatusLevel level : f.Statuses) filter->add_statuses(static_cast<modulev1::StatusLevel>(level));
    convertStrings(f.Metrics, filter->mutable_metrics());
    convertStrings(f.SameAs, filter->mutable_same_as());
    convertStrings(f.Tags, filter->mutable_tags());
    mapSlice(f.Attrs, filter->mutable_attrs(), [](const data::Predicate& p, modulev1::Predicate* msg) {
      msg->set_key(p.Key);
      msg->set_op(p.Op.str());
      msg->set_value(p.Value);
    });
  }
  convertStrings(query.Metrics, out.mutable_metrics());
  if (query.Window != data::TimeWindow{}) setWindow(query.Window, out.mutable_window());
  out.set_step(query.Step.count());
  out.set_agg(static_cast<modulev1::Aggregation>(query.Agg));
  out.set_native(query.Native);
  // Caps Top at 2147483647 before narrowing. Without the cap, 3000000000 would wrap to
  // -1294967296, which DecodeSeriesQuery turns into 0. Negative values pass through and become 0
  // there as well.
  out.set_top(static_cast<int32_t>(std::min<int64_t>(query.Top, std::numeric_limits<int32_t>::max())));
  return out;
}

modulev1::EventQuery EncodeEventQuery(const module::EventQuery& query) {
  modulev1::EventQuery out;
  convertStrings(query.Entities, out.mutable_entities());
  // A window with both ends unset is left out altogether, since mutable_window would make it
  // present.
  if (query.Window != data::TimeWindow{}) setWindow(query.Window, out.mutable_window());
  out.set_min_severity(static_cast<modulev1::Severity>(query.MinSeverity));
  convertStrings(query.Kinds, out.mutable_kinds());
  out.set_limit(query.Limit);
  return out;
}

modulev1::DoRequest EncodeActionRequest(const module::ActionRequest& req) {
  modulev1::DoRequest out;
  out.set_instance(req.Instance.str());
  out.set_action(req.Action);
  out.set_entity(req.Entity.str());
  // The message is new and its map empty, so each parameter is inserted; without parameters the
  // map stays empty.
  out.mutable_params()->insert(req.Params.begin(), req.Params.end());
  return out;
}

}  // namespace wire

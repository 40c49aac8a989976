/*
 * Copies protocol messages into the records a module works with, field by field. The larger
 * decoders are built from the smaller ones: a series query goes through decodeFilter and
 * decodeWindow, and a window through decodeTime. Nested messages are decoded only when present, so
 * an absent one leaves the default value in the record.
 */
#include "sdk/wire/decode.h"

#include <limits>
#include <memory>
#include <utility>

#include "sdk/wire/lists.h"

namespace wire {

module::Config DecodeConfig(const modulev1::ConfigureRequest& req) {
  module::Config config;
  config.Name = req.name();
  config.Line = req.line();
  if (req.has_options()) config.Options = decodeNode(req.options());
  return config;
}

// Calls itself for each child, so the recursion is as deep as the tree. Children are complete
// before the alias step below, which means a target has its own aliases already resolved.
yaml::Node decodeNode(const modulev1::YamlNode& msg) {
  yaml::Node node;
  node.kind = msg.kind();
  node.style = msg.style();
  node.tag = msg.tag();
  node.value = msg.value();
  node.anchor = msg.anchor();
  node.line = msg.line();
  node.column = msg.column();
  node.content.reserve(msg.content_size());
  for (const modulev1::YamlNode& child : msg.content()) node.content.push_back(decodeNode(child));
  // The host sends the node an alias refers to as its only child.
  if (node.kind == yaml::kAlias && node.content.size() == 1) {
    // The child must be moved out before clear() destroys it. Each alias owns its own copy of the
    // target rather than sharing the anchored node elsewhere in the tree.
    node.alias = std::make_shared<const yaml::Node>(std::move(node.content.front()));
    node.content.clear();
  }
  return node;
}

base::Time decodeTime(std::optional<int64_t> ns) {
  if (!ns) return base::Time();
  // The host sent a bound: it must not read as an end left open.
  if (*ns == std::numeric_limits<int64_t>::min()) return base::Time::FromUnixNanos(*ns + 1);
  return base::Time::FromUnixNanos(*ns);
}

data::TimeWindow decodeWindow(const modulev1::TimeWindow& window) {
  data::TimeWindow out;
  // Presence has to be asked for separately: an unset number reads as 0, which would turn an open
  // end into the epoch.
  out.From = decodeTime(window.has_from() ? std::optional<int64_t>(window.from()) : std::nullopt);
  out.To = decodeTime(window.has_to() ? std::optional<int64_t>(window.to()) : std::nullopt);
  return out;
}

data::Filter decodeFilter(const modulev1::Filter& filter) {
  data::Filter out;
  out.Kinds = convertStrings<model::Kind>(filter.kinds());
  out.Sources = convertStrings<model::ModuleID>(filter.sources());
  out.Statuses.reserve(filter.statuses_size());
  for (int status : filter.statuses()) out.Statuses.push_back(narrow<model::StatusLevel>(status));
  out.Metrics = convertStrings<std::string>(filter.metrics());
  out.SameAs = convertStrings<model::EntityRef>(filter.same_as());
  out.Tags = convertStrings<std::string>(filter.tags());
  // The operator's text is passed on unchecked, and a predicate with no fields set is kept as an
  // empty one.
  out.Attrs = mapSlice<data::Predicate>(filter.attrs(), [](const modulev1::Predicate& p) {
    return data::Predicate{p.key(), data::Op(p.op()), p.value()};
  });
  return out;
}

data::SeriesQuery DecodeSeriesQuery(const modulev1::SeriesQuery* query) {
  data::SeriesQuery out;
  if (query == nullptr) return out;
  out.Entities = convertStrings<model::EntityRef>(query->entities());
  if (query->has_filter()) out.Filter = decodeFilter(query->filter());
  out.Metrics = convertStrings<std::string>(query->metrics());
  if (query->has_window()) out.Window = decodeWindow(query->window());
  // The step counts nanoseconds: 5000000000 is five seconds. Zero and negative steps pass
  // unchanged.
  out.Step = base::Duration(query->step());
  out.Agg = narrow<data::Aggregation>(query->agg());
  out.Native = query->native();
  // A count of top series below zero asks for nothing in particular.
  out.Top = query->top() < 0 ? 0 : query->top();
  return out;
}

module::EventQuery DecodeEventQuery(const modulev1::EventQuery* query) {
  module::EventQuery out;
  if (query == nullptr) return out;
  out.Entities = convertStrings<model::EntityRef>(query->entities());
  if (query->has_window()) out.Window = decodeWindow(query->window());
  out.MinSeverity = narrow<model::Severity>(query->min_severity());
  out.Kinds = convertStrings<std::string>(query->kinds());
  // Unlike Top in a series query, a negative limit is not raised to 0.
  out.Limit = query->limit();
  return out;
}

module::ActionRequest DecodeActionRequest(const modulev1::DoRequest* req) {
  module::ActionRequest out;
  if (req == nullptr) return out;
  out.Instance = model::ModuleID(req->instance());
  out.Action = req->action();
  out.Entity = model::EntityRef(req->entity());
  // Keys in a protocol map are unique, so insert drops no entry.
  out.Params.insert(req->params().begin(), req->params().end());
  return out;
}

}  // namespace wire

// The conversions of the other end of the connection, for a host built on
// this kit and for tests: decoders of what a module sends and encoders of
// what a host asks. Each is the inverse of its counterpart in encode.h or
// decode.h, so that a record survives the trip there and back:
//
//   model::ChangeSet back = wire::DecodeChangeSet(wire::EncodeChangeSet(&cs));
//
// What the wire does not carry comes back at its zero value: a place's
// source, a filter's callbacks. Like their counterparts, these conversions
// check nothing and never fail.
#ifndef TELDRIX_SDK_WIRE_HOST_SIDE_H_
#define TELDRIX_SDK_WIRE_HOST_SIDE_H_

#include <string>
#include <vector>

#include "sdk/data/series.h"
#include "sdk/model/change_set.h"
#include "sdk/model/entity_ref.h"
#include "sdk/model/event.h"
#include "sdk/model/value.h"
#include "sdk/module/action.h"
#include "sdk/module/config.h"
#include "sdk/module/event_query.h"
#include "sdk/module/metric.h"
#include "sdk/proto/modulev1.h"
#include "sdk/wire/encode.h"
#include "yaml/node.h"

namespace wire {

// What a module sends.

model::ChangeSet DecodeChangeSet(const modulev1::ChangeSet& changes);
std::vector<module::Metric> DecodeMetrics(const List<modulev1::Metric>& metrics);
// Pairs the times and values of each series into points; extra elements of
// the longer list, which no encoder makes, are dropped.
std::vector<data::Series> DecodeSeries(const List<modulev1::Series>& series);
std::vector<model::Event> DecodeEvents(const List<modulev1::Event>& events);
std::vector<model::EntityRef> DecodeRefs(const List<std::string>& refs);
std::vector<module::Action> DecodeActions(const List<modulev1::Action>& actions);

model::Entity decodeEntity(const modulev1::Entity& msg);
model::Edge decodeEdge(const modulev1::Edge& msg);
model::Event decodeEvent(const modulev1::Event& msg);
// A number takes the unit of its name when the name is in the unit table and
// stays untagged otherwise; a message without a member is the zero Value.
model::Value decodeValue(const modulev1::Value& msg);

// What a host asks.

// `options` is left absent for a node of kind yaml::kNoKind.
modulev1::ConfigureRequest EncodeConfig(const module::Config& config);
// An alias node sends its target as its only child.
void encodeNode(const yaml::Node& node, modulev1::YamlNode* out);
// A zero filter and a zero window are left absent.
modulev1::SeriesQuery EncodeSeriesQuery(const data::SeriesQuery& query);
modulev1::EventQuery EncodeEventQuery(const module::EventQuery& query);
modulev1::DoRequest EncodeActionRequest(const module::ActionRequest& req);

}  // namespace wire

#endif  // TELDRIX_SDK_WIRE_HOST_SIDE_H_

// Encoders of everything a module sends: model records to protocol messages.
//
//   modulev1::DiscoverResponse resp;
//   *resp.mutable_change_set() = wire::EncodeChangeSet(&changes);
//
// The encoders are pure functions: they keep no state, never fail and never
// filter, merge or reorder anything. Lists keep their order, texts travel
// unchanged, and enumerations travel as their numbers.
#ifndef TELDRIX_SDK_WIRE_ENCODE_H_
#define TELDRIX_SDK_WIRE_ENCODE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/map.h>
#include <google/protobuf/repeated_ptr_field.h>

#include "base/time.h"
#include "sdk/data/series.h"
#include "sdk/model/attr_map.h"
#include "sdk/model/change_set.h"
#include "sdk/model/edge.h"
#include "sdk/model/entity.h"
#include "sdk/model/entity_ref.h"
#include "sdk/model/event.h"
#include "sdk/model/place.h"
#include "sdk/model/traffic.h"
#include "sdk/model/value.h"
#include "sdk/module/action.h"
#include "sdk/module/metric.h"
#include "sdk/proto/modulev1.h"

namespace wire {

template <typename T>
using List = google::protobuf::RepeatedPtrField<T>;

// The five lists of the change set in order; a null change set gives an
// empty message.
modulev1::ChangeSet EncodeChangeSet(const model::ChangeSet* changes);

List<modulev1::Metric> EncodeMetrics(const std::vector<module::Metric>& metrics);

// The points of each series become two parallel lists, `times` in
// nanoseconds since the epoch and `values`, in point order.
List<modulev1::Series> EncodeSeries(const std::vector<data::Series>& series);

List<modulev1::Event> EncodeEvents(const std::vector<model::Event>& events);

List<std::string> EncodeRefs(const std::vector<model::EntityRef>& refs);

List<modulev1::Action> EncodeActions(const std::vector<module::Action>& actions);

// The conversions of single records that the list encoders are made of.
// Each fills a message the caller has made, usually a fresh element of a
// list, so that nothing is built twice.

void encodeEntity(const model::Entity& e, modulev1::Entity* out);
void encodeEdge(const model::Edge& e, modulev1::Edge* out);
void encodeEdgeKey(const model::EdgeKey& k, modulev1::EdgeKey* out);
void encodeEvent(const model::Event& e, modulev1::Event* out);

// By type: text, number (with the name of its unit; the number as it is,
// NaN and infinities included), boolean, instant (always present, also the
// zero instant), list (a present ValueList, empty for an empty list). The
// zero Value, and any unknown type code, gives a message with no member set.
void encodeValue(const model::Value& v, modulev1::Value* out);

// Every attribute with its value converted; an empty map adds nothing.
void encodeAttrs(const model::AttrMap& attrs, google::protobuf::Map<std::string, modulev1::Value>* out);

// Nanoseconds since the epoch, negative before 1970; nothing for the zero
// instant, which stands for "no time".
std::optional<int64_t> encodeTime(base::Time t);

// Nothing for a place that is not known; the place's source is not sent.
std::optional<modulev1::Place> encodePlace(const model::Place& p);

// Nothing for the zero traffic (rate exactly 0 and no unit); a rate that is
// not a number counts as non-zero.
std::optional<modulev1::Traffic> encodeTraffic(const model::Traffic& t);

void encodeAction(const module::Action& a, modulev1::Action* out);
void encodeParam(const module::Param& p, modulev1::Param* out);

}  // namespace wire

#endif  // TELDRIX_SDK_WIRE_ENCODE_H_

// Decoders of everything the host sends: protocol messages to model records.
//
// Decoding never fails and checks nothing: any well-formed message gives a
// record, and the module validates what it receives. Enumeration numbers
// are narrowed to the model's 8 bits by keeping their low 8 bits. The query
// and action decoders take a pointer and give the zero record for null, so
// that an absent message field can be passed as it is:
//
//   data::SeriesQuery q = wire::DecodeSeriesQuery(req.has_query() ? &req.query() : nullptr);
#ifndef TELDRIX_SDK_WIRE_DECODE_H_
#define TELDRIX_SDK_WIRE_DECODE_H_

#include <cstdint>
#include <optional>

#include "base/time.h"
#include "sdk/data/filter.h"
#include "sdk/data/series.h"
#include "sdk/data/window.h"
#include "sdk/module/action.h"
#include "sdk/module/config.h"
#include "sdk/module/event_query.h"
#include "sdk/proto/modulev1.h"
#include "yaml/node.h"

namespace wire {

// The instance name, the line and the options tree; without options, the
// tree is the node of kind yaml::kNoKind.
module::Config DecodeConfig(const modulev1::ConfigureRequest& req);

// `top` below 0 becomes 0; everything else is taken as it is.
data::SeriesQuery DecodeSeriesQuery(const modulev1::SeriesQuery* query);

// `limit` is taken as it is, negative values included.
module::EventQuery DecodeEventQuery(const modulev1::EventQuery* query);

// Params stays empty when the request has none.
module::ActionRequest DecodeActionRequest(const modulev1::DoRequest* req);

// The conversions the decoders are made of.

// The node and its children, with every field the host's parser reported.
// An alias node with exactly one child takes that child
// as its target and keeps no children; an alias with none or several keeps
// them as children and has no target.
yaml::Node decodeNode(const modulev1::YamlNode& node);

// The filter's callbacks stay unset.
data::Filter decodeFilter(const modulev1::Filter& filter);

// Each end independently; an absent end is the zero instant.
data::TimeWindow decodeWindow(const modulev1::TimeWindow& window);

// The instant `ns` nanoseconds after the epoch (0 is the epoch itself); no
// count gives the zero instant. A count is never "not set": the smallest
// int64, which the model keeps for the zero instant, gives the earliest
// instant it can hold, one nanosecond later.
base::Time decodeTime(std::optional<int64_t> ns);

// An enumeration number of the wire (32 bits) as the model's 8-bit code:
// its low 8 bits.
template <typename Enum>
Enum narrow(int wire) {
  return static_cast<Enum>(static_cast<uint8_t>(wire));
}

}  // namespace wire

#endif  // TELDRIX_SDK_WIRE_DECODE_H_

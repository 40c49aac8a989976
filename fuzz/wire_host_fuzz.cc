// The conversions between protocol messages and model records, fed with
// arbitrary messages as a peer could send them: what a module sends, read by
// a host, and what a host asks, read by a module. Decoding drops no list
// element, and once a message has been through decoding and encoding, a
// second trip gives back the very same message: decode after encode gives
// back the original.
#include <cstddef>
#include <cstdint>
#include <string>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "fuzz/check.h"
#include "sdk/wire/decode.h"
#include "sdk/wire/encode.h"
#include "sdk/wire/host_side.h"

namespace {

// Maps are written in key order, so that equal messages give equal bytes.
std::string bytesOf(const google::protobuf::Message& m) {
  std::string out;
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    m.SerializeToCodedStream(&coded);
  }
  return out;
}

// Runs `trip` (decode, then encode) on `msg` twice and checks that the
// second trip changes nothing.
template <typename Msg, typename Trip>
void checkStable(const Msg& msg, Trip trip) {
  Msg once = trip(msg);
  Msg twice = trip(once);
  FUZZ_CHECK(bytesOf(once) == bytesOf(twice), once.ShortDebugString() + " became " + twice.ShortDebugString());
}

template <typename Msg>
bool parse(const uint8_t* data, size_t size, Msg* msg) {
  return msg->ParseFromArray(data, int(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Messages with broken UTF-8 in their texts are refused, each with a log
  // line that would only slow the run down.
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t which = data[0];
  ++data;
  --size;
  switch (which % 8) {
    case 0: {  // a change set on the Run stream
      modulev1::ChangeSet msg;
      if (!parse(data, size, &msg)) return 0;
      model::ChangeSet cs = wire::DecodeChangeSet(msg);
      FUZZ_CHECK(int(cs.Removes.size()) == msg.removes_size() &&
                 int(cs.RemoveEdges.size()) == msg.remove_edges_size() &&
                 int(cs.Upserts.size()) == msg.upserts_size() && int(cs.Edges.size()) == msg.edges_size() &&
                 int(cs.Events.size()) == msg.events_size());
      checkStable(msg, [](const modulev1::ChangeSet& m) {
        model::ChangeSet c = wire::DecodeChangeSet(m);
        return wire::EncodeChangeSet(&c);
      });
      break;
    }
    case 1: {  // series answering a query
      modulev1::QuerySeriesResponse msg;
      if (!parse(data, size, &msg)) return 0;
      std::vector<data::Series> series = wire::DecodeSeries(msg.series());
      FUZZ_CHECK(int(series.size()) == msg.series_size());
      for (size_t i = 0; i < series.size(); ++i) {
        const modulev1::Series& s = msg.series(int(i));
        FUZZ_CHECK(int(series[i].Points.size()) == std::min(s.times_size(), s.values_size()));
      }
      checkStable(msg, [](const modulev1::QuerySeriesResponse& m) {
        modulev1::QuerySeriesResponse out;
        *out.mutable_series() = wire::EncodeSeries(wire::DecodeSeries(m.series()));
        return out;
      });
      break;
    }
    case 2: {  // the metric catalogue
      modulev1::MetricsResponse msg;
      if (!parse(data, size, &msg)) return 0;
      FUZZ_CHECK(int(wire::DecodeMetrics(msg.metrics()).size()) == msg.metrics_size());
      checkStable(msg, [](const modulev1::MetricsResponse& m) {
        modulev1::MetricsResponse out;
        *out.mutable_metrics() = wire::EncodeMetrics(wire::DecodeMetrics(m.metrics()));
        return out;
      });
      break;
    }
    case 3: {  // events answering a query
      modulev1::QueryEventsResponse msg;
      if (!parse(data, size, &msg)) return 0;
      FUZZ_CHECK(int(wire::DecodeEvents(msg.events()).size()) == msg.events_size());
      checkStable(msg, [](const modulev1::QueryEventsResponse& m) {
        modulev1::QueryEventsResponse out;
        *out.mutable_events() = wire::EncodeEvents(wire::DecodeEvents(m.events()));
        return out;
      });
      break;
    }
    case 4: {  // the actions a module offers
      modulev1::ActionsResponse msg;
      if (!parse(data, size, &msg)) return 0;
      FUZZ_CHECK(int(wire::DecodeActions(msg.actions()).size()) == msg.actions_size());
      checkStable(msg, [](const modulev1::ActionsResponse& m) {
        modulev1::ActionsResponse out;
        *out.mutable_actions() = wire::EncodeActions(wire::DecodeActions(m.actions()));
        return out;
      });
      break;
    }
    case 5: {  // a module's configuration with its options tree
      modulev1::ConfigureRequest msg;
      if (!parse(data, size, &msg)) return 0;
      checkStable(msg, [](const modulev1::ConfigureRequest& m) { return wire::EncodeConfig(wire::DecodeConfig(m)); });
      break;
    }
    case 6: {  // an event query
      modulev1::EventQuery msg;
      if (!parse(data, size, &msg)) return 0;
      module::EventQuery q = wire::DecodeEventQuery(&msg);
      FUZZ_CHECK(q.Limit == msg.limit());
      checkStable(msg,
                  [](const modulev1::EventQuery& m) { return wire::EncodeEventQuery(wire::DecodeEventQuery(&m)); });
      break;
    }
    default: {  // an action request
      modulev1::DoRequest msg;
      if (!parse(data, size, &msg)) return 0;
      checkStable(
          msg, [](const modulev1::DoRequest& m) { return wire::EncodeActionRequest(wire::DecodeActionRequest(&m)); });
      break;
    }
  }
  return 0;
}

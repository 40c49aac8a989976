// QuerySeries requests as the host sends them, answered by the Kafka module
// through the module service after two polls of a scripted cluster. The
// answer holds only series of the entities and metrics asked for, each point
// inside the window and in time order; the same request answers the same;
// and the request survives a trip through the decoder and the encoder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "fuzz/check.h"
#include "fuzz/module_fixture.h"
#include "kafka/admin.h"
#include "kafka/module.h"
#include "sdk/serve/server.h"
#include "sdk/wire/decode.h"
#include "sdk/wire/host_side.h"
#include "yaml/parse.h"

namespace {

// A small cluster: two brokers, two topics and one consumer group, whose
// offsets grow with every reading.
class scriptedAdmin final : public kafka::admin {
 public:
  base::Error metadata(const base::Context&, kafka::clusterMeta* out) override {
    // Only this call advances readings_, so the offsets handed out before the next metadata call
    // all belong to one reading.
    ++readings_;
    out->cluster = "fuzz-cluster";
    out->controller = 1;
    out->brokers = {{1, "k1", 9092}, {2, "k2", 9092}};
    out->racks = {{1, "a"}, {2, "b"}};
    out->topics = {{"orders", {}, {{0, 1, {1, 2}, {1, 2}}, {1, 2, {2, 1}, {2}}}}, {"audit", {}, {{0, 2, {2}, {2}}}}};
    return {};
  }
  void listOffsets(const base::Context&, const std::vector<kafka::ledTopic>& topics,
                   kafka::offsetListings* out) override {
    list(topics, 0, &out->starts);
    // The starts stay put while the ends grow by 100 per reading: partition 1 starts at 1 and ends
    // at 101 in the first reading, at 201 in the second.
    list(topics, 100 * readings_, &out->ends);
  }
  base::Error listGroups(const base::Context&, std::map<std::string, kafka::groupListing>* out) override {
    (*out)["billing"] = {"Stable", "consumer", 1};
    return {};
  }
  base::Error describeGroups(const base::Context&, const std::vector<std::string>& ids,
                             std::vector<kafka::groupDescription>* out) override {
    for (const std::string& id : ids) {
      kafka::groupDescription& d = out->emplace_back();
      d.id = id;
      d.state = "Stable";
      d.coordinator = 1;
      d.members = 2;
    }
    return {};
  }
  void describeAllGroups(const base::Context&, kafka::jointDescription* out) override { *out = {}; }
  bool renew() override { return false; }
  std::vector<kafka::groupOffsets> fetchOffsets(const base::Context&, const std::vector<std::string>& ids,
                                                const std::map<std::string, int32_t>&) override {
    std::vector<kafka::groupOffsets> out;
    for (const std::string& id : ids) {
      kafka::groupOffsets g;
      g.id = id;
      // The group commits more slowly than the topic grows, so its distance to the end widens: on
      // partition 0 it is 100 - 40 = 60 after one reading and 200 - 80 = 120 after two. Nothing is
      // committed for "audit".
      g.offsets["orders"][0] = {40 * readings_, {}};
      g.offsets["orders"][1] = {30 * readings_, {}};
      out.push_back(std::move(g));
    }
    return out;
  }

 private:
  static void list(const std::vector<kafka::ledTopic>& topics, int64_t offset, kafka::offsetListing* out) {
    for (const kafka::ledTopic& t : topics) {
      for (const kafka::ledPartition& p : t.partitions) (*out)[t.name][p.partition] = {offset + p.partition, {}};
    }
  }
  int64_t readings_ = 0;
};

kafka::Module& theModule() {
  // Built on first use and deliberately never deleted, so one module with its collected state
  // serves all inputs and no destructor runs at exit. Each admin the factory hands out counts its
  // readings from zero.
  static kafka::Module* m = new kafka::Module([](const kafka::options&, std::unique_ptr<kafka::admin>* out) {
    *out = std::make_unique<scriptedAdmin>();
    return base::Error();
  });
  return *m;
}

serve::server& theServer() {
  // Wraps the same module that LLVMFuzzerInitialize runs, which is how the queries reach the
  // polled data.
  static serve::server* s = new serve::server(theModule());
  return *s;
}

std::string bytesOf(const google::protobuf::Message& m) {
  std::string out;
  {
    // The inner block ends both streams before the return. The coded stream gives back its unused
    // buffer space only when destroyed, so returning earlier could yield a string of the wrong
    // length.
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    // Without this, map fields have no fixed order and equal messages could differ in the byte
    // comparisons below.
    coded.SetSerializationDeterministic(true);
    m.SerializeToCodedStream(&coded);
  }
  return out;
}

// Any request that parses must be answered with an OK status; a refusal counts as a failure, even
// for an odd window or an unknown entity.
modulev1::QuerySeriesResponse ask(const modulev1::QuerySeriesRequest& req) {
  modulev1::QuerySeriesResponse resp;
  grpc::Status st =
      fuzz::CallServer([&](grpc::ServerContext* ctx) { return theServer().QuerySeries(ctx, &req, &resp); });
  FUZZ_CHECK(st.ok(), st.error_message());
  return resp;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Requests with broken UTF-8 are refused, each with a log line.
  google::protobuf::SetLogHandler(nullptr);
  yaml::Node doc;
  FUZZ_CHECK(yaml::Parse("brokers: [k1:9092]\ninterval: 2s\n", &doc).ok());
  modulev1::ConfigureRequest req;
  FUZZ_CHECK(fuzz::ConfigureRequestFor(doc.content[0], &req));
  modulev1::ConfigureResponse resp;
  FUZZ_CHECK(fuzz::CallServer([&](grpc::ServerContext* ctx) { return theServer().Configure(ctx, &req, &resp); }).ok());
  // Two readings, so that rates have points too; Run ends at the third
  // send, with the sink's error, which is all it can end with here.
  fuzz::CountingSink sink(2);
  (void)theModule().Run(base::Background(), sink);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  modulev1::QuerySeriesRequest req;
  // Bytes that are no valid message are skipped and are not a failure.
  if (!req.ParseFromArray(data, int(size))) return 0;

  // An absent query is passed as null, since query() alone would give a default message and hide
  // the difference.
  data::SeriesQuery query = wire::DecodeSeriesQuery(req.has_query() ? &req.query() : nullptr);
  FUZZ_CHECK(query.Top >= 0);
  // The first encoding is compared with the second, not with the request itself, because decoding
  // may normalise what arrived. From then on nothing may change.
  modulev1::SeriesQuery once = wire::EncodeSeriesQuery(query);
  data::SeriesQuery again = wire::DecodeSeriesQuery(&once);
  FUZZ_CHECK(bytesOf(once) == bytesOf(wire::EncodeSeriesQuery(again)), once.ShortDebugString());

  modulev1::QuerySeriesResponse resp = ask(req);
  // There is room for one series per pair: two entities and three metrics allow at most six, and
  // an empty list on either side allows none.
  FUZZ_CHECK(resp.series_size() <= int(query.Entities.size() * query.Metrics.size()));
  for (const modulev1::Series& s : resp.series()) {
    const std::string& entity = s.ref().entity();
    FUZZ_CHECK(
        std::find(query.Entities.begin(), query.Entities.end(), model::EntityRef(entity)) != query.Entities.end(),
        entity);
    FUZZ_CHECK(std::find(query.Metrics.begin(), query.Metrics.end(), s.ref().metric()) != query.Metrics.end(),
               s.ref().metric());
    FUZZ_CHECK(s.times_size() == s.values_size(), entity);
    for (int i = 0; i < s.times_size(); ++i) {
      // The window is the decoded one, so any adjustment made by the decoder applies here too.
      FUZZ_CHECK(query.Window.Contains(s.times(i)), entity + " " + std::to_string(s.times(i)));
      // The order is strict: two points with the same time fail as well.
      FUZZ_CHECK(i == 0 || s.times(i - 1) < s.times(i), entity);
    }
  }
  FUZZ_CHECK(bytesOf(ask(req)) == bytesOf(resp), "the same request answered differently");
  return 0;
}

#include "kafka/rdkafka_admin.h"

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <librdkafka/rdkafka.h>

namespace kafka {

namespace {

using Clock = std::chrono::steady_clock;

// A failed request may leave the client's reason (a refused connection, a
// failed handshake, rejected credentials) only in what it logged, some time
// before: identical connection failures are logged once in a while, not at
// every retry.
constexpr Clock::duration kProblemWindow = std::chrono::seconds(60);

// How much longer than its own timeout an asynchronous request is awaited:
// the client reports the timeout itself, a moment after it passed.
constexpr Clock::duration kAnswerGrace = std::chrono::milliseconds(500);

// The least time a request with a share of the deadline gets.
constexpr std::chrono::milliseconds kLeastShare{250};

// Shares of what is left of a reading's deadline: each offset listing may
// take a third, the group description half of the rest, so that a leader
// or coordinator that died (its requests wait out their time) cannot leave
// the later requests without any.
constexpr double kOffsetsShare = 1.0 / 3;
constexpr double kDescribeShare = 1.0 / 2;

// How often a wait looks at the context.
constexpr Clock::duration kWaitSlice = std::chrono::milliseconds(100);

// The most partitions in one offset listing call. The client merges the
// answers of a call with a search of the whole call per partition, so its
// cost grows with the square of the call's size; small calls keep it linear
// in the partition count, at the price of a request per call.
constexpr size_t kPartitionsPerListing = 250;

// The most groups in one description call, for the same reason: the client
// finds each answer's place with a search of the call's groups. Every group
// still costs a request of its own.
constexpr size_t kGroupsPerDescription = 250;

// The most offset fetches in flight at once to one coordinator: one request
// per group, and a broker answers the requests of a connection one after the
// other anyway. Counted per coordinator, so that one that died holds up only
// its own groups.
constexpr size_t kFetchesInFlight = 64;

// How many times a reading lists the groups while brokers are still loading
// the groups they coordinate, and the pause between two listings.
constexpr int kListingAttempts = 4;
constexpr std::chrono::milliseconds kListingBackoff{250};

// How many readings in a row ask about a group that is missing from the
// listing and that no description could confirm, before it is let go.
constexpr int kConfirmations = 10;

// Classic groups are described together, one request per broker for all the
// groups it coordinates, when enough of the cluster's groups are wanted: that
// request describes every group of the broker, and each group described on
// its own costs the client two descriptions (it tries the new protocol's
// first) and, mostly, a coordinator lookup. A few groups out of many are
// cheaper on their own.
constexpr size_t kLeastDescribedTogether = 4;
constexpr size_t kListedPerWanted = 32;

// The most groups a cluster may list for its groups to be described
// together. A broker's answer holds all of its groups with their members'
// subscriptions and assignments in one response; one that outgrew the
// client's largest response would cost the broker's connection, and with it
// the other requests of the reading.
constexpr size_t kMostDescribedTogether = 5000;

// How many readings describe groups one by one after a joint description
// that failed or that a broker left unanswered: each try would wait again.
constexpr int kJointPause = 30;

// The longest wait for the joint description. The listing before it has just
// been answered by every broker, so the answers come at once; the wait
// cannot be cut short by the context, and the groups it leaves undescribed
// are described one by one after it.
constexpr std::chrono::milliseconds kLongestJointDescription{2000};

struct queueDeleter {
  void operator()(rd_kafka_queue_t* q) const { rd_kafka_queue_destroy(q); }
};
struct eventDeleter {
  void operator()(rd_kafka_event_t* e) const { rd_kafka_event_destroy(e); }
};
struct optionsDeleter {
  void operator()(rd_kafka_AdminOptions_t* o) const { rd_kafka_AdminOptions_destroy(o); }
};
struct listDeleter {
  void operator()(rd_kafka_topic_partition_list_t* l) const { rd_kafka_topic_partition_list_destroy(l); }
};
using queuePtr = std::unique_ptr<rd_kafka_queue_t, queueDeleter>;
using eventPtr = std::unique_ptr<rd_kafka_event_t, eventDeleter>;
using optionsPtr = std::unique_ptr<rd_kafka_AdminOptions_t, optionsDeleter>;
using listPtr = std::unique_ptr<rd_kafka_topic_partition_list_t, listDeleter>;

base::Error errorOf(rd_kafka_resp_err_t err) { return base::Error::New(rd_kafka_err2str(err)); }

base::Error errorOf(const rd_kafka_error_t* err) { return base::Error::New(rd_kafka_error_string(err)); }

// Errors after which the group's coordinator must be looked up again. The
// client keeps a coordinator in its cache for as long as it keeps using it,
// so a coordinator that moved while its broker stayed up answers "not
// coordinator" to every later request unless the client is renewed.
bool coordinatorTrouble(rd_kafka_resp_err_t code) {
  return code == RD_KAFKA_RESP_ERR_NOT_COORDINATOR || code == RD_KAFKA_RESP_ERR_COORDINATOR_NOT_AVAILABLE ||
         code == RD_KAFKA_RESP_ERR_COORDINATOR_LOAD_IN_PROGRESS;
}

class rdkafkaAdmin : public admin {
 public:
  rdkafkaAdmin(std::unique_ptr<client> c, std::chrono::milliseconds timeout, clientFactory renew)
      : c_(std::move(c)), timeout_(timeout), renew_(std::move(renew)) {}

  base::Error metadata(const base::Context& ctx, clusterMeta* out) override;
  void listOffsets(const base::Context& ctx, const std::vector<std::string>& topics, offsetListings* out) override;
  base::Error listGroups(const base::Context& ctx, std::map<std::string, groupListing>* out) override;
  // One listing into `out` and classic_; `loading` tells whether every
  // broker that failed it is still loading its groups (or has no
  // coordinator ready), which passes.
  base::Error listOnce(const base::Context& ctx, std::map<std::string, groupListing>* out, bool* loading);
  // The groups of the previous listing that this one lacks, described to
  // tell a group that is gone from one whose coordinator is moving; the
  // latter are entered into `out` again.
  base::Error confirmMissing(const base::Context& ctx, std::map<std::string, groupListing>* out);
  base::Error describeGroups(const base::Context& ctx, const std::vector<std::string>& ids,
                             std::vector<groupDescription>* out) override;
  std::vector<groupOffsets> fetchOffsets(const base::Context& ctx, const std::vector<std::string>& ids) override;

 private:
  // The client of this moment. A renewal on the groups' thread replaces it
  // while the offsets' thread may still be using the old one, which the
  // caller's reference keeps alive until it is done.
  std::shared_ptr<client> current() const {
    std::lock_guard<std::mutex> lock(clientMu_);
    return c_;
  }

  // The time a request may take: the request timeout, cut short by the
  // context's deadline, of which it takes at most `share` (a fraction) so
  // that the requests after it keep time of their own when it waits on a
  // broker that died. Fails when the context has ended.
  base::Error budget(const base::Context& ctx, int* ms, double share = 1) const;

  static optionsPtr adminOptions(rd_kafka_t* rk, rd_kafka_admin_op_t op, int ms, void* opaque = nullptr);

  // Waits for the next answer on `q` until the context ends or `until`.
  base::Error await(const base::Context& ctx, rd_kafka_queue_t* q, Clock::time_point until, eventPtr* ev) const;

  // Describes the classic groups of `ids` with one request per broker, when
  // the latest listing was complete and enough of its groups are wanted;
  // appends to `out` the groups described, and leaves the rest in `rest`.
  void describeTogether(const base::Context& ctx, const std::vector<std::string>& ids,
                        std::vector<groupDescription>* out, std::vector<std::string>* rest);

  // One description request; the IDs of groups whose coordinator failed go
  // to `trouble`.
  base::Error describeOnce(const base::Context& ctx, const std::vector<std::string>& ids,
                           std::vector<groupDescription>* out, std::vector<std::string>* trouble);
  // One round of offset fetches, one request per group, at most
  // kFetchesInFlight at once per coordinator (as the latest description
  // gave it).
  std::vector<groupOffsets> fetchOnce(const base::Context& ctx, const std::vector<std::string>& ids,
                                      std::vector<std::string>* trouble);

  // Replaces the client by a fresh one, whose coordinator lookups start
  // afresh; at most once per reading. False when that is not possible.
  bool renewed(const base::Context& ctx);

  mutable std::mutex clientMu_;
  std::shared_ptr<client> c_;  // guarded by clientMu_
  std::chrono::milliseconds timeout_;
  clientFactory renew_;
  bool renewedThisReading_ = false;  // used by metadata and the group reading
  // The partitions with a leader of each topic, as the latest metadata gave
  // them: a partition without a leader would hold an offset listing up until
  // its timeout. Written by metadata, read by listOffsets.
  struct ledPartition {
    int32_t partition;
    int32_t leader;
  };
  std::map<std::string, std::vector<ledPartition>> led_;
  // The latest listing, confirmed, with the groups still unconfirmed: what
  // confirmMissing compares with.
  std::map<std::string, groupListing> listed_;
  // Groups missing from the listing that could not be described yet, with
  // how many readings tried.
  std::map<std::string, int> unconfirmed_;
  // The groups of the latest listing that use the classic protocol, and
  // whether every broker answered it (listed_ then holds it exactly).
  std::set<std::string> classic_;
  bool listingComplete_ = false;
  // Readings left before groups are described together again.
  int jointPause_ = 0;
  // The coordinator of each group that this reading's description gave one;
  // used by the group reading only.
  std::map<std::string, int32_t> coordinators_;
  // The racks brokers last reported, for a reading whose cluster description
  // fails: a rack does not change while a broker runs.
  std::map<int32_t, std::string> racks_;
};

base::Error rdkafkaAdmin::budget(const base::Context& ctx, int* ms, double share) const {
  if (base::Error err = ctx.Err()) return err;
  auto limit = timeout_;
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) return base::kDeadlineExceeded;
    auto part = std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(left.count()) * share));
    limit = std::min({limit, left, std::max(part, kLeastShare)});
  }
  *ms = static_cast<int>(limit.count());
  return {};
}

optionsPtr rdkafkaAdmin::adminOptions(rd_kafka_t* rk, rd_kafka_admin_op_t op, int ms, void* opaque) {
  optionsPtr o(rd_kafka_AdminOptions_new(rk, op));
  char errstr[256];
  rd_kafka_AdminOptions_set_request_timeout(o.get(), ms, errstr, sizeof errstr);
  if (opaque != nullptr) rd_kafka_AdminOptions_set_opaque(o.get(), opaque);
  return o;
}

base::Error rdkafkaAdmin::await(const base::Context& ctx, rd_kafka_queue_t* q, Clock::time_point until,
                                eventPtr* ev) const {
  for (;;) {
    if (base::Error err = ctx.Err()) return err;
    auto now = Clock::now();
    if (now >= until) return errorOf(RD_KAFKA_RESP_ERR__TIMED_OUT);
    auto slice = std::min<Clock::duration>(kWaitSlice, until - now);
    int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
    if (rd_kafka_event_t* e = rd_kafka_queue_poll(q, ms)) {
      ev->reset(e);
      return {};
    }
  }
}

bool rdkafkaAdmin::renewed(const base::Context& ctx) {
  if (!renew_ || renewedThisReading_ || ctx.Err()) return false;
  renewedThisReading_ = true;
  std::unique_ptr<client> next;
  if (renew_(&next)) return false;
  std::shared_ptr<client> old;
  {
    std::lock_guard<std::mutex> lock(clientMu_);
    old = std::exchange(c_, std::move(next));
  }
  // `old` closes here unless the offsets' thread still holds it.
  return true;
}

base::Error rdkafkaAdmin::metadata(const base::Context& ctx, clusterMeta* out) {
  *out = clusterMeta{};
  renewedThisReading_ = false;
  int ms = 0;
  if (base::Error err = budget(ctx, &ms)) return err;
  auto started = Clock::now();
  std::shared_ptr<client> c = current();
  rd_kafka_t* rk = c->handle();

  // The racks come only with the cluster's description, asked for beside
  // the metadata so that both travel at once.
  queuePtr described(rd_kafka_queue_new(rk));
  rd_kafka_DescribeCluster(rk, adminOptions(rk, RD_KAFKA_ADMIN_OP_DESCRIBECLUSTER, ms).get(), described.get());

  const rd_kafka_metadata_t* md = nullptr;
  if (rd_kafka_resp_err_t err = rd_kafka_metadata(rk, 1, nullptr, &md, ms)) {
    std::string text = rd_kafka_err2str(err);
    std::string problem = c->problemSince(started - kProblemWindow);
    if (!problem.empty()) text += " (" + problem + ")";
    return base::Error::New(text);
  }
  led_.clear();
  for (int i = 0; i < md->topic_cnt; ++i) {
    const auto& t = md->topics[i];
    topicMeta tm;
    tm.name = t.topic;
    if (t.err) {
      tm.err = errorOf(t.err);
      out->topics.push_back(std::move(tm));
      continue;
    }
    std::vector<ledPartition>& led = led_[tm.name];
    for (int j = 0; j < t.partition_cnt; ++j) {
      const auto& p = t.partitions[j];
      partitionMeta pm;
      pm.id = p.id;
      pm.leader = p.leader;
      pm.replicas.assign(p.replicas, p.replicas + p.replica_cnt);
      pm.isr.assign(p.isrs, p.isrs + p.isr_cnt);
      if (p.leader >= 0) led.push_back({p.id, p.leader});
      tm.partitions.push_back(std::move(pm));
    }
    out->topics.push_back(std::move(tm));
  }

  eventPtr ev;
  if (!await(ctx, described.get(), started + std::chrono::milliseconds(ms) + kAnswerGrace, &ev) &&
      !rd_kafka_event_error(ev.get())) {
    if (const rd_kafka_DescribeCluster_result_t* res = rd_kafka_event_DescribeCluster_result(ev.get())) {
      size_t n = 0;
      const rd_kafka_Node_t** nodes = rd_kafka_DescribeCluster_result_nodes(res, &n);
      for (size_t i = 0; i < n; ++i) {
        const char* rack = rd_kafka_Node_rack(nodes[i]);
        racks_[rd_kafka_Node_id(nodes[i])] = rack != nullptr ? rack : "";
      }
    }
  }
  for (int i = 0; i < md->broker_cnt; ++i) {
    const auto& b = md->brokers[i];
    auto rack = racks_.find(b.id);
    out->brokers.push_back(
        brokerMeta{b.id, b.host != nullptr ? b.host : "", b.port, rack != racks_.end() ? rack->second : ""});
  }
  rd_kafka_metadata_destroy(md);

  // Both come with the metadata answer that was just read.
  out->controller = rd_kafka_controllerid(rk, 0);
  if (char* id = rd_kafka_clusterid(rk, 0)) {
    out->cluster = id;
    rd_kafka_mem_free(rk, id);
  }
  return {};
}

void rdkafkaAdmin::listOffsets(const base::Context& ctx, const std::vector<std::string>& topics,
                               offsetListings* out) {
  *out = offsetListings{};
  int ms = 0;
  if (base::Error err = budget(ctx, &ms, kOffsetsShare)) {
    out->startsErr = out->endsErr = err;
    return;
  }
  std::shared_ptr<client> c = current();
  rd_kafka_t* rk = c->handle();

  // Both listings at once, each split per leader: the client would
  // otherwise make the answers of every leader wait for the slowest, and
  // drop them all when one leader does not answer in time. A leader's
  // partitions are further cut into calls of at most kPartitionsPerListing.
  struct call {
    bool start;
    listPtr list;
  };
  std::vector<call> calls;
  for (bool start : {true, false}) {
    std::map<int32_t, size_t> open;  // leader -> its call being filled
    for (const std::string& topic : topics) {
      auto led = led_.find(topic);
      if (led == led_.end()) continue;
      for (const ledPartition& p : led->second) {
        auto it = open.find(p.leader);
        if (it == open.end() || calls[it->second].list->cnt >= static_cast<int>(kPartitionsPerListing)) {
          calls.push_back({start, listPtr(rd_kafka_topic_partition_list_new(static_cast<int>(kPartitionsPerListing)))});
          it = open.insert_or_assign(p.leader, calls.size() - 1).first;
        }
        // The wanted offset stands in the place of a time stamp.
        rd_kafka_topic_partition_list_add(calls[it->second].list.get(), topic.c_str(), p.partition)->offset =
            start ? RD_KAFKA_OFFSET_SPEC_EARLIEST : RD_KAFKA_OFFSET_SPEC_LATEST;
      }
    }
  }
  if (calls.empty()) return;

  queuePtr q(rd_kafka_queue_new(rk));
  auto until = Clock::now() + std::chrono::milliseconds(ms) + kAnswerGrace;
  for (size_t i = 0; i < calls.size(); ++i) {
    optionsPtr o = adminOptions(rk, RD_KAFKA_ADMIN_OP_LISTOFFSETS, ms, reinterpret_cast<void*>(i + 1));
    if (rd_kafka_error_t* err =
            rd_kafka_AdminOptions_set_isolation_level(o.get(), RD_KAFKA_ISOLATION_LEVEL_READ_UNCOMMITTED)) {
      rd_kafka_error_destroy(err);
    }
    rd_kafka_ListOffsets(rk, calls[i].list.get(), o.get(), q.get());
  }

  // Per listing: the first failure and how many calls failed.
  struct failures {
    std::string first;
    int count = 0;
    void add(std::string text) {
      if (count++ == 0) first = std::move(text);
    }
    base::Error error() const {
      if (count == 0) return {};
      if (count == 1) return base::Error::New(first);
      return base::Error::New(first + " (and " + std::to_string(count - 1) + " more requests)");
    }
  };
  failures startFailures, endFailures;
  std::vector<bool> answered(calls.size(), false);
  for (size_t pending = calls.size(); pending > 0;) {
    eventPtr ev;
    if (base::Error err = await(ctx, q.get(), until, &ev)) {
      // The calls that were not answered in time.
      for (size_t i = 0; i < calls.size(); ++i) {
        if (!answered[i]) (calls[i].start ? startFailures : endFailures).add(err.Text());
      }
      break;
    }
    auto mark = reinterpret_cast<uintptr_t>(rd_kafka_event_opaque(ev.get()));
    if (mark == 0 || mark > calls.size() || answered[mark - 1]) continue;
    answered[mark - 1] = true;
    --pending;
    bool start = calls[mark - 1].start;
    offsetListing& listing = start ? out->starts : out->ends;
    // A failed call may still bring the partitions it could list.
    if (rd_kafka_event_error(ev.get())) {
      (start ? startFailures : endFailures).add(rd_kafka_event_error_string(ev.get()));
    }
    const rd_kafka_ListOffsets_result_t* res = rd_kafka_event_ListOffsets_result(ev.get());
    size_t n = 0;
    const rd_kafka_ListOffsetsResultInfo_t** infos =
        res != nullptr ? rd_kafka_ListOffsets_result_infos(res, &n) : nullptr;
    // The answer holds a call's partitions topic by topic: one lookup per
    // run of a topic.
    std::map<int32_t, listedOffset>* parts = nullptr;
    const char* partsOf = nullptr;
    for (size_t i = 0; i < n; ++i) {
      const rd_kafka_topic_partition_t* e = rd_kafka_ListOffsetsResultInfo_topic_partition(infos[i]);
      listedOffset entry{e->offset, {}};
      if (e->err) {
        entry.err = errorOf(e->err);
      } else if (e->offset < 0) {
        entry.err = base::Error::New("no offset given");
      }
      if (parts == nullptr || std::strcmp(partsOf, e->topic) != 0) {
        parts = &listing[e->topic];
        partsOf = e->topic;
      }
      parts->insert_or_assign(e->partition, std::move(entry));
    }
  }
  out->startsErr = startFailures.error();
  out->endsErr = endFailures.error();
}

base::Error rdkafkaAdmin::listGroups(const base::Context& ctx, std::map<std::string, groupListing>* out) {
  int ms = 0;
  if (base::Error err = budget(ctx, &ms)) return err;
  auto giveUp = Clock::now() + std::chrono::milliseconds(ms) / 2;
  listingComplete_ = false;
  for (int attempt = 1;; ++attempt) {
    bool loading = false;
    base::Error err = listOnce(ctx, out, &loading);
    if (!err) break;
    // A broker that has just become coordinator of some groups answers
    // "coordinator load in progress" until it has read them, mostly within
    // a second: it is asked again, as Kafka's own client does, while half
    // of the time the listing had is left.
    if (!loading || attempt >= kListingAttempts || Clock::now() + kListingBackoff > giveUp) return err;
    if (ctx.WaitFor(kListingBackoff)) return err;
  }
  base::Error err = confirmMissing(ctx, out);
  listingComplete_ = !err;
  return err;
}

base::Error rdkafkaAdmin::listOnce(const base::Context& ctx, std::map<std::string, groupListing>* out,
                                   bool* loading) {
  out->clear();
  classic_.clear();
  int ms = 0;
  if (base::Error err = budget(ctx, &ms)) return err;
  std::shared_ptr<client> c = current();
  rd_kafka_t* rk = c->handle();
  queuePtr q(rd_kafka_queue_new(rk));
  auto until = Clock::now() + std::chrono::milliseconds(ms) + kAnswerGrace;
  rd_kafka_ListConsumerGroups(rk, adminOptions(rk, RD_KAFKA_ADMIN_OP_LISTCONSUMERGROUPS, ms).get(), q.get());
  eventPtr ev;
  if (base::Error err = await(ctx, q.get(), until, &ev)) return err;
  if (rd_kafka_event_error(ev.get())) return base::Error::New(rd_kafka_event_error_string(ev.get()));
  const rd_kafka_ListConsumerGroups_result_t* res = rd_kafka_event_ListConsumerGroups_result(ev.get());
  size_t n = 0;
  const rd_kafka_ConsumerGroupListing_t** valid = rd_kafka_ListConsumerGroups_result_valid(res, &n);
  for (size_t i = 0; i < n; ++i) {
    groupListing& g = (*out)[rd_kafka_ConsumerGroupListing_group_id(valid[i])];
    g.state = rd_kafka_consumer_group_state_name(rd_kafka_ConsumerGroupListing_state(valid[i]));
    // The client lists only groups of the "consumer" protocol type and
    // simple groups, which have none.
    if (!rd_kafka_ConsumerGroupListing_is_simple_consumer_group(valid[i])) g.protocol = "consumer";
    // Brokers that do not tell the type have no groups of the new protocol,
    // but a broker that does not tell may be one of a cluster being
    // upgraded: such groups are described one by one.
    if (rd_kafka_ConsumerGroupListing_type(valid[i]) == RD_KAFKA_CONSUMER_GROUP_TYPE_CLASSIC) {
      classic_.insert(rd_kafka_ConsumerGroupListing_group_id(valid[i]));
    }
  }
  size_t nerr = 0;
  const rd_kafka_error_t** errs = rd_kafka_ListConsumerGroups_result_errors(res, &nerr);
  if (nerr == 0) return {};
  *loading = true;
  for (size_t i = 0; i < nerr; ++i) {
    rd_kafka_resp_err_t code = rd_kafka_error_code(errs[i]);
    if (code != RD_KAFKA_RESP_ERR_COORDINATOR_LOAD_IN_PROGRESS &&
        code != RD_KAFKA_RESP_ERR_COORDINATOR_NOT_AVAILABLE) {
      *loading = false;
    }
  }
  // The groups of the brokers that did answer are kept; the caller must
  // not take the missing ones for deleted.
  std::string text = rd_kafka_error_string(errs[0]);
  if (nerr > 1) text += " (and " + std::to_string(nerr - 1) + " more)";
  return base::Error::New(text);
}

base::Error rdkafkaAdmin::confirmMissing(const base::Context& ctx, std::map<std::string, groupListing>* out) {
  // While a group's coordinator moves, the broker that gave it up no longer
  // lists it and the one taking it over may not list it yet, and neither
  // reports an error: a listing without errors can lack a group that
  // exists. A description tells: a group that is gone is "Dead".
  std::vector<std::string> missing;
  for (const auto& [id, before] : listed_) {
    if (out->count(id) == 0) missing.push_back(id);
  }
  base::Error err;
  if (!missing.empty()) {
    std::vector<groupDescription> described;
    std::vector<std::string> trouble;
    err = describeOnce(ctx, missing, &described, &trouble);
    std::set<std::string> told;
    for (const groupDescription& d : described) {
      if (d.err) {
        if (!err) err = base::Error::New("group " + d.id + " missing from the listing: " + d.err.Text());
        continue;
      }
      told.insert(d.id);
      if (d.state == "Dead") continue;
      groupListing back = listed_[d.id];
      back.state = d.state;
      (*out)[d.id] = back;
    }
    // A group that could not be described stays unknown: the listing
    // counts as incomplete, so the caller keeps what it knew of the group
    // for a while. It is asked about again in the next readings, a bounded
    // number of times.
    std::map<std::string, int> stillUnknown;
    for (const std::string& id : missing) {
      if (told.count(id) != 0) continue;
      if (!err) err = base::Error::New("group " + id + " missing from the listing and not described");
      auto tries = unconfirmed_.find(id);
      int n = tries != unconfirmed_.end() ? tries->second + 1 : 1;
      if (n < kConfirmations) stillUnknown[id] = n;
    }
    unconfirmed_ = std::move(stillUnknown);
  } else {
    unconfirmed_.clear();
  }
  std::map<std::string, groupListing> next = *out;
  for (const auto& [id, tries] : unconfirmed_) next[id] = listed_[id];
  listed_ = std::move(next);
  return err;
}

base::Error rdkafkaAdmin::describeGroups(const base::Context& ctx, const std::vector<std::string>& ids,
                                         std::vector<groupDescription>* out) {
  out->clear();
  coordinators_.clear();
  if (ids.empty()) return {};
  std::vector<std::string> rest;
  describeTogether(ctx, ids, out, &rest);
  if (rest.empty()) return {};

  std::vector<groupDescription> alone;
  std::vector<std::string> trouble;
  base::Error overall = describeOnce(ctx, rest, &alone, &trouble);
  if (!trouble.empty() && renewed(ctx)) {
    std::vector<groupDescription> again;
    std::vector<std::string> still;
    describeOnce(ctx, trouble, &again, &still);
    std::map<std::string, groupDescription*> byID;
    for (groupDescription& d : alone) byID[d.id] = &d;
    for (groupDescription& d : again) {
      if (auto it = byID.find(d.id); it != byID.end()) *it->second = std::move(d);
    }
  }
  std::move(alone.begin(), alone.end(), std::back_inserter(*out));
  return overall;
}

void rdkafkaAdmin::describeTogether(const base::Context& ctx, const std::vector<std::string>& ids,
                                    std::vector<groupDescription>* out, std::vector<std::string>* rest) {
  *rest = ids;
  if (jointPause_ > 0) --jointPause_;
  if (jointPause_ > 0 || !listingComplete_ || listed_.size() > kMostDescribedTogether) return;
  std::set<std::string_view> wanted;
  for (const std::string& id : ids) {
    if (classic_.count(id) != 0) wanted.insert(id);
  }
  if (wanted.size() < kLeastDescribedTogether || wanted.size() * kListedPerWanted < listed_.size()) return;
  int ms = 0;
  if (budget(ctx, &ms, kDescribeShare)) return;
  ms = std::min<int>(ms, kLongestJointDescription.count());

  // The client lists the groups of every broker it knows and describes them
  // with one request to each; a group comes back from the broker that
  // listed it, its coordinator. A broker that does not answer in time leaves
  // its groups out ("partial").
  std::shared_ptr<client> c = current();
  const rd_kafka_group_list* list = nullptr;
  rd_kafka_resp_err_t err = rd_kafka_list_groups(c->handle(), nullptr, &list, ms);
  std::map<std::string, groupDescription> told;
  if ((err == RD_KAFKA_RESP_ERR_NO_ERROR || err == RD_KAFKA_RESP_ERR__PARTIAL) && list != nullptr) {
    for (int i = 0; i < list->group_cnt; ++i) {
      const rd_kafka_group_info& g = list->groups[i];
      if (g.err != RD_KAFKA_RESP_ERR_NO_ERROR || g.group == nullptr || wanted.count(g.group) == 0) continue;
      groupDescription d;
      d.id = g.group;
      d.state = rd_kafka_consumer_group_state_name(rd_kafka_consumer_group_state_code(g.state != nullptr ? g.state : ""));
      // Brokers answer this request for a group of the new protocol with
      // "Dead" and no members, and a classic group can turn into one after
      // the listing: a group said to be dead is asked about on its own.
      if (d.state == "Dead") continue;
      d.coordinator = g.broker.id;
      d.members = g.member_cnt;
      told.emplace(d.id, std::move(d));
    }
  }
  if (list != nullptr) rd_kafka_group_list_destroy(list);
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) jointPause_ = kJointPause;

  rest->clear();
  for (const std::string& id : ids) {
    auto it = told.find(id);
    if (it == told.end()) {
      rest->push_back(id);
      continue;
    }
    coordinators_[id] = it->second.coordinator;
    out->push_back(std::move(it->second));
  }
}

base::Error rdkafkaAdmin::describeOnce(const base::Context& ctx, const std::vector<std::string>& ids,
                                       std::vector<groupDescription>* out, std::vector<std::string>* trouble) {
  out->clear();
  int ms = 0;
  if (base::Error err = budget(ctx, &ms, kDescribeShare)) return err;
  std::shared_ptr<client> c = current();
  rd_kafka_t* rk = c->handle();
  queuePtr q(rd_kafka_queue_new(rk));
  auto until = Clock::now() + std::chrono::milliseconds(ms) + kAnswerGrace;
  size_t calls = 0;
  for (size_t first = 0; first < ids.size(); first += kGroupsPerDescription, ++calls) {
    size_t last = std::min(ids.size(), first + kGroupsPerDescription);
    std::vector<const char*> names;
    names.reserve(last - first);
    for (size_t i = first; i < last; ++i) names.push_back(ids[i].c_str());
    rd_kafka_DescribeConsumerGroups(rk, names.data(), names.size(),
                                    adminOptions(rk, RD_KAFKA_ADMIN_OP_DESCRIBECONSUMERGROUPS, ms).get(), q.get());
  }

  base::Error overall;
  for (size_t pending = calls; pending > 0; --pending) {
    eventPtr ev;
    if (base::Error err = await(ctx, q.get(), until, &ev)) return overall ? overall : err;
    if (rd_kafka_event_error(ev.get()) && !overall) overall = base::Error::New(rd_kafka_event_error_string(ev.get()));
    const rd_kafka_DescribeConsumerGroups_result_t* res = rd_kafka_event_DescribeConsumerGroups_result(ev.get());
    size_t n = 0;
    const rd_kafka_ConsumerGroupDescription_t** groups =
        res != nullptr ? rd_kafka_DescribeConsumerGroups_result_groups(res, &n) : nullptr;
    for (size_t i = 0; i < n; ++i) {
      const rd_kafka_ConsumerGroupDescription_t* g = groups[i];
      groupDescription d;
      d.id = rd_kafka_ConsumerGroupDescription_group_id(g);
      if (const rd_kafka_error_t* err = rd_kafka_ConsumerGroupDescription_error(g)) {
        d.err = errorOf(err);
        if (coordinatorTrouble(rd_kafka_error_code(err))) trouble->push_back(d.id);
      }
      d.state = rd_kafka_consumer_group_state_name(rd_kafka_ConsumerGroupDescription_state(g));
      if (const rd_kafka_Node_t* node = rd_kafka_ConsumerGroupDescription_coordinator(g)) {
        d.coordinator = rd_kafka_Node_id(node);
        coordinators_[d.id] = d.coordinator;
      }
      d.members = static_cast<int>(rd_kafka_ConsumerGroupDescription_member_count(g));
      out->push_back(std::move(d));
    }
  }
  return overall;
}

std::vector<groupOffsets> rdkafkaAdmin::fetchOffsets(const base::Context& ctx, const std::vector<std::string>& ids) {
  std::vector<std::string> trouble;
  std::vector<groupOffsets> out = fetchOnce(ctx, ids, &trouble);
  if (trouble.empty() || !renewed(ctx)) return out;

  std::vector<std::string> still;
  std::vector<groupOffsets> again = fetchOnce(ctx, trouble, &still);
  std::map<std::string, groupOffsets*> byID;
  for (groupOffsets& g : out) byID[g.id] = &g;
  for (groupOffsets& g : again) {
    if (auto it = byID.find(g.id); it != byID.end()) *it->second = std::move(g);
  }
  return out;
}

std::vector<groupOffsets> rdkafkaAdmin::fetchOnce(const base::Context& ctx, const std::vector<std::string>& ids,
                                                  std::vector<std::string>* trouble) {
  std::vector<groupOffsets> out(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) out[i].id = ids[i];
  if (ids.empty()) return out;
  int ms = 0;
  if (base::Error err = budget(ctx, &ms)) {
    for (groupOffsets& g : out) g.err = err;
    return out;
  }

  // This client takes one group per request: they go out on one queue, at
  // most kFetchesInFlight at a time per coordinator, each marked with its
  // place in `out`, and are answered in any order.
  std::shared_ptr<client> c = current();
  rd_kafka_t* rk = c->handle();
  queuePtr q(rd_kafka_queue_new(rk));
  auto until = Clock::now() + std::chrono::milliseconds(ms) + kAnswerGrace;
  std::vector<int32_t> coordinatorOf(ids.size(), -1);
  std::map<int32_t, std::vector<size_t>> waiting;  // by coordinator, the last to send first
  std::map<int32_t, size_t> flying;
  for (size_t i = ids.size(); i-- > 0;) {
    if (auto known = coordinators_.find(ids[i]); known != coordinators_.end()) coordinatorOf[i] = known->second;
    waiting[coordinatorOf[i]].push_back(i);
  }
  auto send = [&](int32_t coordinator) {
    std::vector<size_t>& next = waiting[coordinator];
    size_t& inFlight = flying[coordinator];
    for (; !next.empty() && inFlight < kFetchesInFlight; ++inFlight) {
      size_t i = next.back();
      next.pop_back();
      // A later request gets what is left of the first ones' time.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - kAnswerGrace - Clock::now());
      int leftMs = static_cast<int>(std::clamp<int64_t>(left.count(), 1, ms));
      rd_kafka_ListConsumerGroupOffsets_t* req = rd_kafka_ListConsumerGroupOffsets_new(ids[i].c_str(), nullptr);
      optionsPtr o = adminOptions(rk, RD_KAFKA_ADMIN_OP_LISTCONSUMERGROUPOFFSETS, leftMs,
                                  reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1)));
      rd_kafka_ListConsumerGroupOffsets(rk, &req, 1, o.get(), q.get());
      rd_kafka_ListConsumerGroupOffsets_destroy(req);
    }
  };
  for (const auto& [coordinator, next] : waiting) send(coordinator);

  std::vector<bool> answered(ids.size(), false);
  for (size_t pending = ids.size(); pending > 0;) {
    eventPtr ev;
    if (base::Error err = await(ctx, q.get(), until, &ev)) {
      for (size_t i = 0; i < ids.size(); ++i) {
        if (!answered[i]) out[i].err = err;
      }
      break;
    }
    auto mark = reinterpret_cast<uintptr_t>(rd_kafka_event_opaque(ev.get()));
    if (mark == 0 || mark > ids.size() || answered[mark - 1]) continue;
    size_t i = mark - 1;
    answered[i] = true;
    --pending;
    --flying[coordinatorOf[i]];
    send(coordinatorOf[i]);
    groupOffsets& g = out[i];
    if (rd_kafka_resp_err_t code = rd_kafka_event_error(ev.get())) {
      g.err = base::Error::New(rd_kafka_event_error_string(ev.get()));
      if (coordinatorTrouble(code)) trouble->push_back(g.id);
      continue;
    }
    const rd_kafka_ListConsumerGroupOffsets_result_t* res = rd_kafka_event_ListConsumerGroupOffsets_result(ev.get());
    size_t n = 0;
    const rd_kafka_group_result_t** results =
        res != nullptr ? rd_kafka_ListConsumerGroupOffsets_result_groups(res, &n) : nullptr;
    if (n == 0) {
      g.err = base::Error::New("no answer for the group");
      continue;
    }
    if (const rd_kafka_error_t* err = rd_kafka_group_result_error(results[0])) {
      g.err = errorOf(err);
      if (coordinatorTrouble(rd_kafka_error_code(err))) trouble->push_back(g.id);
      continue;
    }
    if (const rd_kafka_topic_partition_list_t* parts = rd_kafka_group_result_partitions(results[0])) {
      for (int j = 0; j < parts->cnt; ++j) {
        const rd_kafka_topic_partition_t& e = parts->elems[j];
        listedOffset entry{e.offset, {}};
        if (e.err) entry.err = errorOf(e.err);
        g.offsets[e.topic][e.partition] = std::move(entry);
      }
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<admin> newAdmin(std::unique_ptr<client> c, std::chrono::milliseconds requestTimeout,
                                clientFactory renew) {
  return std::make_unique<rdkafkaAdmin>(std::move(c), requestTimeout, std::move(renew));
}

}  // namespace kafka

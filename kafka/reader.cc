#include "kafka/reader.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <thread>
#include <utility>

#include "kafka/plan.h"

namespace kafka {

namespace {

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

std::string joinPhrases(const std::vector<std::string>& phrases) {
  std::string out;
  for (const std::string& phrase : phrases) {
    if (!out.empty()) out += "; ";
    out += phrase;
  }
  return out;
}

// Sets `field` of each partition of the named topics (ascending) that the
// listing gives without an error. All three are ordered by name, the
// partitions by ID: one pass over each.
void enter(const offsetListing& listing, const std::vector<ledTopic>& chosen, topicMap& topics,
           int64_t partInfo::*field) {
  auto t = topics.begin();
  auto l = listing.begin();
  for (const ledTopic& c : chosen) {
    const std::string& name = c.name;
    while (t != topics.end() && t->first < name) ++t;
    while (l != listing.end() && l->first < name) ++l;
    if (t == topics.end() || l == listing.end()) return;
    if (t->first != name || l->first != name) continue;
    auto p = t->second.parts.begin();
    for (const auto& [id, entry] : l->second) {
      while (p != t->second.parts.end() && p->first < id) ++p;
      if (p == t->second.parts.end()) break;
      if (p->first == id && !entry.err) p->second.*field = entry.offset;
    }
  }
}

// The chosen groups' descriptions into `groups`; the chosen ones left
// undescribed are marked so.
void enterDescriptions(const std::vector<groupDescription>& described, const std::vector<std::string>& chosen,
                       groupMap& groups, std::vector<std::string>* phrases) {
  std::set<std::string> told;
  for (const groupDescription& d : described) {
    auto g = groups.find(d.id);
    if (g == groups.end()) continue;
    if (d.err) {
      phrases->push_back("group " + d.id + ": " + d.err.Text());
      continue;
    }
    g->second.state = d.state;
    g->second.members = d.members;
    g->second.coordinator = d.coordinator;
    told.insert(d.id);
  }
  for (const std::string& id : chosen) {
    if (told.count(id) == 0) groups[id].describeFailed = true;
  }
}

// The committed offsets of the fetches into `groups`: only offsets of 0 or
// more that came without an error.
void enterCommitted(const std::vector<groupOffsets>& fetched, groupMap& groups, std::vector<std::string>* phrases) {
  for (const groupOffsets& f : fetched) {
    auto g = groups.find(f.id);
    if (g == groups.end()) continue;
    if (f.err) {
      phrases->push_back("group " + f.id + " offsets: " + f.err.Text());
      g->second.fetchFailed = true;
      continue;
    }
    auto& committed = g->second.committed;
    committed.clear();
    for (const auto& [topic, parts] : f.offsets) {
      for (const auto& [partition, entry] : parts) {
        if (entry.err || entry.offset < 0) continue;
        committed[topic][partition] = entry.offset;
      }
    }
  }
}

}  // namespace

template <typename Answer, typename Ask>
void reader::askMovedAgain(const base::Context& ctx, std::vector<Answer>& answers, Ask&& ask) {
  std::vector<std::string> moved;
  for (const Answer& a : answers) {
    if (a.coordinatorTrouble) moved.push_back(a.id);
  }
  if (moved.empty() || renewed_ || ctx.Err()) return;
  renewed_ = true;
  if (!admin_.renew()) return;
  std::vector<Answer> again = ask(moved);
  std::map<std::string, Answer*> byID;
  for (Answer& a : answers) byID[a.id] = &a;
  for (Answer& a : again) {
    if (auto it = byID.find(a.id); it != byID.end()) *it->second = std::move(a);
  }
}

base::Error reader::read(const base::Context& ctx, const options& opts, const planGroupsFunc& planGroups, poll* out,
                         std::string* note) {
  *out = poll{};
  note->clear();
  renewed_ = false;

  clusterMeta meta;
  if (base::Error err = admin_.metadata(ctx, &meta)) return err;
  poll p;
  std::vector<std::string> phrases;
  enterMetadata(std::move(meta), p, &phrases);
  int skippedTopics = planTopics(opts, p);

  // Offsets and groups do not depend on each other: the groups are read on
  // a thread of their own meanwhile. Each side fills its own part of `p`.
  std::vector<std::string> groupPhrases;
  int skippedGroups = 0;
  std::thread groupReader([&] { groupPhrases = readGroups(ctx, planGroups, p, &skippedGroups); });
  std::vector<std::string> offsetPhrases = readOffsets(ctx, p);
  groupReader.join();
  for (std::string& phrase : offsetPhrases) phrases.push_back(std::move(phrase));
  for (std::string& phrase : groupPhrases) phrases.push_back(std::move(phrase));

  p.skipped = skippedTopics + skippedGroups;
  *out = std::move(p);
  *note = joinPhrases(phrases);
  return {};
}

void reader::enterMetadata(clusterMeta meta, poll& p, std::vector<std::string>* phrases) {
  p.cluster = std::move(meta.cluster);
  p.controller = meta.controller;
  std::map<int32_t, std::string>& racks = memory_.racks;
  for (auto& [id, rack] : meta.racks) racks[id] = std::move(rack);
  for (brokerMeta& b : meta.brokers) {
    auto rack = racks.find(b.id);
    p.brokers[b.id] = brokerInfo{std::move(b.host), b.port, rack != racks.end() ? rack->second : ""};
  }
  // In name order, so that each topic is appended to the poll's block, and
  // its partitions in ID order, to the topic's, whatever order the metadata
  // gives. Both sorts are stable: a repeated name or ID still ends as it did.
  std::stable_sort(meta.topics.begin(), meta.topics.end(),
                   [](const topicMeta& a, const topicMeta& b) { return a.name < b.name; });
  for (topicMeta& t : meta.topics) {
    if (t.err) {
      phrases->push_back("topic " + t.name + ": " + t.err.Text());
      continue;
    }
    topicInfo& info = p.topics[t.name];
    std::stable_sort(t.partitions.begin(), t.partitions.end(),
                     [](const partitionMeta& a, const partitionMeta& b) { return a.id < b.id; });
    info.parts.reserve(t.partitions.size());
    for (partitionMeta& part : t.partitions) {
      partInfo& pi = info.parts[part.id];
      pi.leader = part.leader;
      pi.replicas = std::move(part.replicas);
      pi.isr = std::move(part.isr);
    }
  }
}

std::vector<std::string> reader::readOffsets(const base::Context& ctx, poll& p) {
  // The partitions with a leader of the kept topics: a partition without
  // one would hold a listing up until its timeout.
  std::vector<ledTopic> chosen;
  for (const auto& [name, topic] : p.topics) {
    ledTopic& led = chosen.emplace_back();
    led.name = name;
    for (const auto& [id, part] : topic.parts) {
      if (part.leader >= 0) led.partitions.push_back({id, part.leader});
    }
  }
  std::vector<std::string> phrases;
  if (chosen.empty()) return phrases;
  offsetListings listed;
  admin_.listOffsets(ctx, chosen, &listed);
  if (listed.startsErr) phrases.push_back("listing start offsets: " + listed.startsErr.Text());
  if (listed.endsErr) phrases.push_back("listing end offsets: " + listed.endsErr.Text());
  enter(listed.starts, chosen, p.topics, &partInfo::start);
  enter(listed.ends, chosen, p.topics, &partInfo::end);
  return phrases;
}

std::vector<std::string> reader::readGroups(const base::Context& ctx, const planGroupsFunc& planGroups, poll& p,
                                            int* skipped) {
  std::vector<std::string> phrases;
  std::map<std::string, groupListing> listed;
  // A listing that failed for some brokers still holds the groups of the
  // others.
  if (base::Error err = listGroups(ctx, &listed)) {
    phrases.push_back("listing groups: " + err.Text());
    p.groupListingFailed = true;
  }
  for (const auto& [id, l] : listed) {
    groupInfo& g = p.groups[id];
    g.state = l.state;
    g.protocol = l.protocol;
    g.coordinator = l.coordinator;
  }
  *skipped = planGroups(p);
  // The kept groups that were listed: those put back are not asked about.
  std::vector<std::string> chosen;
  for (const auto& [id, g] : p.groups) {
    if (listed.count(id) != 0) chosen.push_back(id);
  }
  if (chosen.empty()) return phrases;

  std::vector<groupDescription> described;
  if (base::Error err = describeGroups(ctx, chosen, &described)) {
    phrases.push_back("describing groups: " + err.Text());
  }
  enterDescriptions(described, chosen, p.groups, &phrases);
  enterCommitted(fetchOffsets(ctx, chosen), p.groups, &phrases);
  return phrases;
}

base::Error reader::listGroups(const base::Context& ctx, std::map<std::string, groupListing>* out) {
  memory_.listingComplete = false;
  base::Error err = admin_.listGroups(ctx, out);
  memory_.classic.clear();
  for (const auto& [id, l] : *out) {
    if (l.classic) memory_.classic.insert(id);
  }
  if (err) return err;
  err = memory_.missing.confirm(ctx, admin_, out);
  memory_.listingComplete = !err;
  return err;
}

base::Error reader::describeGroups(const base::Context& ctx, const std::vector<std::string>& ids,
                                   std::vector<groupDescription>* out) {
  out->clear();
  coordinators_.clear();
  std::vector<std::string> rest;
  describeTogether(ctx, ids, out, &rest);
  if (rest.empty()) return {};

  std::vector<groupDescription> alone;
  base::Error err = describeOneByOne(ctx, rest, &alone);
  askMovedAgain(ctx, alone, [&](const std::vector<std::string>& moved) {
    std::vector<groupDescription> again;
    // A request that fails as a whole answers for none of them: the moved
    // groups keep the error of the first asking.
    static_cast<void>(describeOneByOne(ctx, moved, &again));
    return again;
  });
  std::move(alone.begin(), alone.end(), std::back_inserter(*out));
  return err;
}

void reader::describeTogether(const base::Context& ctx, const std::vector<std::string>& ids,
                              std::vector<groupDescription>* out, std::vector<std::string>* rest) {
  *rest = ids;
  int& pause = memory_.jointPause;
  if (pause > 0) --pause;
  // The listing has just been confirmed in full: its groups are the
  // cluster's.
  size_t listed = memory_.missing.listed();
  if (pause > 0 || !memory_.listingComplete || listed > kMostDescribedTogether) return;
  std::set<std::string_view> wanted;
  for (const std::string& id : ids) {
    if (memory_.classic.count(id) != 0) wanted.insert(id);
  }
  if (wanted.size() < kLeastDescribedTogether || wanted.size() * kListedPerWanted < listed) return;

  jointDescription joint;
  admin_.describeAllGroups(ctx, &joint);
  if (!joint.asked) return;
  if (joint.err) pause = kJointPause;
  std::map<std::string, groupDescription> told;
  for (groupDescription& d : joint.groups) {
    // Brokers answer this request for a group of the new protocol with
    // "Dead" and no members, and a classic group can turn into one after
    // the listing: a group said to be dead is asked about on its own.
    if (wanted.count(d.id) == 0 || d.state == "Dead") continue;
    told.emplace(d.id, std::move(d));
  }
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

base::Error reader::describeOneByOne(const base::Context& ctx, const std::vector<std::string>& ids,
                                     std::vector<groupDescription>* out) {
  base::Error err = admin_.describeGroups(ctx, ids, out);
  for (const groupDescription& d : *out) {
    if (d.coordinator >= 0) coordinators_[d.id] = d.coordinator;
  }
  return err;
}

std::vector<groupOffsets> reader::fetchOffsets(const base::Context& ctx, const std::vector<std::string>& ids) {
  std::vector<groupOffsets> out = admin_.fetchOffsets(ctx, ids, coordinators_);
  askMovedAgain(ctx, out,
                [&](const std::vector<std::string>& moved) { return admin_.fetchOffsets(ctx, moved, coordinators_); });
  return out;
}

}  // namespace kafka

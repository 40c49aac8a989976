// Tracker: turns the whole world a module rebuilds on every poll into the
// change set of what changed since the previous call.
//
// A module reports every entity and edge it knows on each poll; the host
// wants one snapshot and then deltas. The tracker remembers what it sent in
// compact form (a 64-bit digest per entity, the traffic per edge) and on each
// call returns the entities and edges that are new or different, and the
// references and keys of those that disappeared.
//
//   module::Tracker tracker;              // ready to use
//   tracker.Reset();                      // a new stream: the next call is
//                                         // a full snapshot
//   model::ChangeSet cs = tracker.Changes(world, now);
//   cs.Events = queued_events;            // the caller adds the events
//   cs = tracker.Changes(std::move(world), now);  // moves, never copies
//
// The world comes as two lists (World) or as two maps (EntityMap, EdgeMap).
// The lists are the fast form: the tracker keeps its record in the same
// order and compares the two in one merge walk, so each call reads both
// front to back instead of looking every key up in a hashed map, whose
// lookups slow down as the world outgrows the processor's caches. Maps,
// and lists out of order, are put in order first.
//
// What counts as a change of an entity: its status level and reason, its
// name, its tags (in order), the coordinates of a known place, and its
// attributes (keys, types, units and text forms; not their order). Its Ref
// is its identity; Kind and Source follow from the Ref; Seen is set by the
// tracker itself (to `now` on every entity it sends); Place.From never
// travels to the host. None of these re-send an entity.
//
// An edge is re-sent when it is new, its traffic changed (a NaN rate always
// counts as changed) or its attributes changed (as for an entity); a change
// of weight or source alone is not seen. (Attributes count so that a figure
// on an edge, such as a group's lag on a topic, cannot stay behind at the
// host while the traffic stands still.) Entities and edges are tracked apart: an entity leaving the
// world does not take its edges with it; they go when the world drops them.
//
// The lists of a change set come out in a fixed order whatever the order of
// the maps: Removes and Upserts by reference text, RemoveEdges and Edges by
// from, to and relation (CompareEdgeKeys), all by byte value.
//
// The digests never leave the process. Each fresh start (the first call, and
// the first call after Reset) draws a new random, non-zero seed from the
// operating system, so nobody outside can build two worlds that the tracker
// takes for the same one.
//
// Not safe for concurrent use: the owner serialises every call.
#ifndef TELDRIX_SDK_MODULE_TRACKER_H_
#define TELDRIX_SDK_MODULE_TRACKER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/time.h"
#include "sdk/model/attr_map.h"
#include "sdk/model/change_set.h"
#include "sdk/model/edge.h"
#include "sdk/model/entity.h"
#include "sdk/model/entity_ref.h"
#include "sdk/model/traffic.h"
#include "sdk/model/value.h"

namespace module {

// The hashes of references and edge keys, as std::hash gives them, for the
// maps of a world. Deliberately not noexcept: libstdc++ then keeps each
// key's hash in its node, so that a lookup compares hashes before texts and
// never hashes a neighbouring key again to find where its bucket ends.
struct RefHash {
  size_t operator()(const model::EntityRef& r) const { return std::hash<model::EntityRef>()(r); }
};
struct EdgeKeyHash {
  size_t operator()(const model::EdgeKey& k) const { return std::hash<model::EdgeKey>()(k); }
};

// A module's whole world as maps: every entity by its reference and every
// edge by its key.
using EntityMap = std::unordered_map<model::EntityRef, model::Entity, RefHash>;
using EdgeMap = std::unordered_map<model::EdgeKey, model::Edge, EdgeKeyHash>;

// A module's whole world as lists: every entity, identified by its Ref, and
// every edge, identified by its From, To and Rel.
//
// Lists in order (entities ascending by Ref text, edges by CompareEdgeKeys,
// no identity twice) are what the tracker reads fastest, and what Find and
// FindEdge need. Tracker::Changes also takes them in any other order; an
// identity that appears more than once then counts with its last entry, as
// if the lists had been stored into maps one by one.
struct World {
  std::vector<model::Entity> Entities;
  std::vector<model::Edge> Edges;

  // Whether both lists are in order, as described above.
  bool InOrder() const;

  // Puts both lists in order: sorts them unless they are already, and drops
  // every entry but the last of an identity that appears more than once.
  void Order();

  // The entity with reference `ref`, or null; the edge with key `key`, or
  // null. Binary searches: the lists must be in order.
  const model::Entity* Find(const model::EntityRef& ref) const;
  const model::Edge* FindEdge(const model::EdgeKey& key) const;
};

// The same world held elsewhere, for Tracker::ChangesOf. The pointers are
// read during the call only.
using EntityPtrMap = std::unordered_map<model::EntityRef, const model::Entity*, RefHash>;
using EdgePtrMap = std::unordered_map<model::EdgeKey, const model::Edge*, EdgeKeyHash>;

// -1, 0 or +1: From, then To, then Rel, each text by byte value; the first
// difference decides.
int CompareEdgeKeys(const model::EdgeKey& a, const model::EdgeKey& b);

namespace internal {

struct TrackerPeer;

// One entity or edge of a world being compared, with the identity it is
// tracked by: a map's key, or the entity's or edge's own fields.
struct entityItem {
  const model::EntityRef* ref;
  const model::Entity* entity;
};
struct edgeItem {
  const model::EntityRef* from;
  const model::EntityRef* to;
  const model::Relation* rel;
  const model::Edge* edge;
};

}  // namespace internal

class Tracker {
 public:
  // Fresh: the first call reports the whole world.
  Tracker() = default;

  // The change set from the previous call's world to this one: Removes,
  // RemoveEdges, Upserts (copies with Seen set to `now`) and Edges (as
  // given) filled and sorted, Events empty. The world is not changed. The
  // record then holds exactly this world.
  model::ChangeSet Changes(const World& world, base::Time now);

  // As above, for a world the caller is done with: what is sent is moved out
  // of `world` instead of copied, and what stays behind is left in a valid
  // but unspecified state. The same change set, without a second copy of
  // everything that changed.
  model::ChangeSet Changes(World&& world, base::Time now);

  // As above, for a world held in maps: the map keys are the identities.
  model::ChangeSet Changes(const EntityMap& entities, const EdgeMap& edges, base::Time now);

  // As Changes, for a world whose records live elsewhere. A null pointer is
  // taken as the key being absent from the world: the entity or edge is not
  // sent, and is reported removed if it had been sent before.
  model::ChangeSet ChangesOf(const EntityPtrMap& entities, const EdgePtrMap& edges, base::Time now);

  // Forgets everything sent: the next call draws a new seed and reports the
  // whole world without removals, not even for what vanished meanwhile.
  void Reset();

 private:
  friend struct internal::TrackerPeer;

  template <typename Entities, typename Edges>
  model::ChangeSet fromMaps(const Entities& entities, const Edges& edges, base::Time now);

  // The change set from the record to the world in items_ and edgeItems_;
  // the record becomes that world. The lists are in order with no identity
  // twice, or, with `checkOrder`, put so when they are not. With `take`, the
  // items point into a world the caller gave up, and what is sent is moved
  // out of it.
  model::ChangeSet changes(base::Time now, bool checkOrder, bool take = false);

  // Bring the record of the entities, or of the edges, up to the world of
  // the matches, and gather what is sent (upserts_, edges_, the removals in
  // `cs`): in place when the world holds the record's identities, else
  // by writing the next record (write...) and swapping it in.
  void updateEntityRecord(model::ChangeSet& cs);
  void updateEdgeRecord(model::ChangeSet& cs);
  void writeEntityRecord(model::ChangeSet& cs);
  void writeEdgeRecord(model::ChangeSet& cs);

  // Points items_ and edgeItems_ at the entities and edges of `world`.
  void itemsOf(const World& world);

  // Finds the record of each item, in entityMatch_ or edgeMatch_; with
  // `check`, false as soon as the items turn out not to be in order (or to
  // hold an identity twice).
  bool matchEntities(bool check);
  bool matchEdges(bool check);

  struct textAt;
  struct sentEntity;
  struct sentEdge;
  // The text of an entity's record in `text`; `s` appended to `text`.
  static std::string_view entityText(const std::string& text, const sentEntity& e);
  static textAt append(std::string& text, std::string_view s);
  // The identity of an edge of the record.
  model::EdgeKey sentKey(const sentEdge& e) const;

  uint64_t digest(const model::Entity& e);
  uint64_t attrsDigest(const model::AttrMap& attrs);
  uint64_t attrDigest(std::string_view key, const model::Value& v);

  // Whether the record below is held; false when fresh.
  bool tracking_ = false;
  uint64_t seed_ = 0;

  // Where a text of the record lies in the record's text.
  struct textAt {
    uint32_t at = 0;
    uint32_t size = 0;
  };
  // The record, in the order of the items: each identity sent, with its
  // digest or traffic as last sent. The identities' texts lie one after the
  // other in one string per list, so that the merge walk reads the record
  // front to back; an edge's From is held once for a run of edges from the
  // same entity.
  struct sentEntity {
    textAt ref;
    uint64_t digest = 0;
  };
  struct sentEdge {
    textAt from, to, rel;
    model::Traffic traffic;
    uint64_t attrs = 0;  // the sum of its attributes' digests
  };
  std::vector<sentEntity> sent_;
  std::string sentText_;
  std::vector<sentEdge> sentEdges_;
  std::string sentEdgeText_;
  // The next record while a call builds it; swapped with the record at the
  // end of the call, so that both keep their capacity. A call whose world
  // holds the record's identities, in the same order, leaves these alone
  // and writes its digests into the record itself.
  std::vector<sentEntity> nextSent_;
  std::string nextSentText_;
  std::vector<sentEdge> nextSentEdges_;
  std::string nextSentEdgeText_;
  // Every digest is computed here; once it has grown to the largest record
  // no digest allocates.
  std::string buf_;
  // The world of one call in order, and what it sends; kept for their
  // capacity.
  std::vector<internal::entityItem> items_;
  std::vector<internal::edgeItem> edgeItems_;
  std::vector<internal::entityItem> upserts_;
  std::vector<internal::edgeItem> edges_;
  // For each item of a call, the place of its record in sent_ or
  // sentEdges_, or kUnmatched when it is new.
  static constexpr size_t kUnmatched = SIZE_MAX;
  std::vector<size_t> entityMatch_;
  std::vector<size_t> edgeMatch_;
};

namespace internal {

// The bytes a value contributes to an attribute digest: the type code, the
// unit name, ':', then the text form, or for a number the 8 bytes of its
// value, little-endian, all NaNs as one (which tell apart the same numbers
// as its text form); a list instead gives each item followed by ',', text
// items quoted (Go's %q) and others encoded this way.
void appendValue(std::string& buf, const model::Value& v);

// A random 64-bit seed from the operating system, never zero.
uint64_t newSeed();

}  // namespace internal
}  // namespace module

#endif  // TELDRIX_SDK_MODULE_TRACKER_H_

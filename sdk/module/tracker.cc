#include "sdk/module/tracker.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string_view>

#include <openssl/rand.h>
#include <xxhash.h>

#include "base/format.h"
#include "sdk/model/unit.h"

namespace module {
namespace {

void appendUvarint(std::string& buf, uint64_t v) {
  while (v >= 0x80) {
    buf.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  buf.push_back(static_cast<char>(v));
}

// A number's bits in a value's encoding: its own, but one for every NaN.
uint64_t numberBits(double x) {
  constexpr uint64_t kOneNaN = 0x7ff8000000000000ULL;
  return std::isnan(x) ? kOneNaN : std::bit_cast<uint64_t>(x);
}

// Writes the 8 bytes of `v`, little-endian, at `out`; returns their end.
char* putUint64LE(char* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) *out++ = static_cast<char>(v >> (8 * i));
  return out;
}

void appendUint64LE(std::string& buf, uint64_t v) {
  char bytes[8];
  buf.append(bytes, putUint64LE(bytes, v));
}

// The single-precision bits, so that -0 and 0 (and NaN payloads) differ.
void appendFloatLE(std::string& buf, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  for (int i = 0; i < 4; ++i) buf.push_back(static_cast<char>(bits >> (8 * i)));
}

void appendLengthPrefixed(std::string& buf, std::string_view s) {
  appendUvarint(buf, s.size());
  buf.append(s);
}

int compareText(const std::string& a, const std::string& b) {
  // char_traits<char>::compare orders like memcmp, by unsigned byte value.
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareEdgeFields(const model::EntityRef& from_a, const model::EntityRef& to_a, const model::Relation& rel_a,
                      const model::EntityRef& from_b, const model::EntityRef& to_b, const model::Relation& rel_b) {
  if (int c = compareText(from_a.str(), from_b.str())) return c;
  if (int c = compareText(to_a.str(), to_b.str())) return c;
  return compareText(rel_a.str(), rel_b.str());
}

bool sameTraffic(const model::Traffic& a, const model::Traffic& b) {
  // Compared as doubles on purpose: a NaN rate never equals anything, so an
  // edge that reports one is sent on every call rather than frozen.
  return a.Rate == b.Rate && a.Unit == b.Unit;
}

int compareEntityRefs(const model::EntityRef& a, const model::EntityRef& b) { return compareText(a.str(), b.str()); }

// How many items ahead the walks ask for what they will read. The items
// are read in order, but their texts and attributes lie wherever the heap
// put them: a world larger than the processor's caches would otherwise wait
// for each of them in turn.
constexpr size_t kAhead = 8;

void prefetch(const void* p) { __builtin_prefetch(p); }

// A reference's text lies in a block that the reference points to, itself
// apart from the item: the block is asked for twice kAhead items ahead,
// where its address needs no read, and the text kAhead ahead, by when the
// block that gives the text's address is at hand.
void prefetchHolder(const model::EntityRef& ref) { prefetch(&ref.str()); }
void prefetchText(const model::EntityRef& ref) { prefetch(ref.str().data()); }
void prefetchAttrs(const model::AttrMap& attrs) {
  if (!attrs.empty()) prefetch(&*attrs.begin());
}

// Appends what `item` points at to `out`: moved out of a world the caller
// gave up (`take`), else copied.
template <typename T>
void sendInto(std::vector<T>& out, const T* item, bool take) {
  if (take) {
    out.push_back(std::move(*const_cast<T*>(item)));
  } else {
    out.push_back(*item);
  }
}

// A null pointer stands for a key absent from the world.
const model::Entity* recordOf(const model::Entity& e) { return &e; }
const model::Entity* recordOf(const model::Entity* e) { return e; }
const model::Edge* recordOf(const model::Edge& e) { return &e; }
const model::Edge* recordOf(const model::Edge* e) { return e; }

// Whether every entry of `list` comes before the next by `compare` (-1, 0,
// +1): in order, with no identity twice.
template <typename T, typename Compare>
bool strictlyAscending(const std::vector<T>& list, Compare compare) {
  for (size_t i = 1; i < list.size(); ++i) {
    if (compare(list[i - 1], list[i]) >= 0) return false;
  }
  return true;
}

// Puts `list` in order by `compare` unless it is already, keeping of each
// run of equal identities only the last entry: what storing them into a map
// one by one would have left.
template <typename T, typename Compare>
void orderUnique(std::vector<T>& list, Compare compare) {
  if (strictlyAscending(list, compare)) return;
  std::stable_sort(list.begin(), list.end(), [&](const T& a, const T& b) { return compare(a, b) < 0; });
  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i + 1 < list.size() && compare(list[i], list[i + 1]) == 0) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
}

int compareEntities(const model::Entity& a, const model::Entity& b) { return compareEntityRefs(a.Ref, b.Ref); }
int compareEdges(const model::Edge& a, const model::Edge& b) {
  return compareEdgeFields(a.From, a.To, a.Rel, b.From, b.To, b.Rel);
}

// OpenSSL's generator draws from the operating system's source on every
// platform we ship for (getrandom here, BCryptGenRandom on Windows).
bool fillRandom(void* out, size_t size) {
  return RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) == 1;
}

}  // namespace

int CompareEdgeKeys(const model::EdgeKey& a, const model::EdgeKey& b) {
  return compareEdgeFields(a.From, a.To, a.Rel, b.From, b.To, b.Rel);
}

bool World::InOrder() const {
  return strictlyAscending(Entities, compareEntities) && strictlyAscending(Edges, compareEdges);
}

void World::Order() {
  orderUnique(Entities, compareEntities);
  orderUnique(Edges, compareEdges);
}

const model::Entity* World::Find(const model::EntityRef& ref) const {
  auto it = std::lower_bound(
      Entities.begin(), Entities.end(), ref,
      [](const model::Entity& e, const model::EntityRef& r) { return compareEntityRefs(e.Ref, r) < 0; });
  return it != Entities.end() && it->Ref == ref ? &*it : nullptr;
}

const model::Edge* World::FindEdge(const model::EdgeKey& key) const {
  auto it = std::lower_bound(Edges.begin(), Edges.end(), key, [](const model::Edge& e, const model::EdgeKey& k) {
    return compareEdgeFields(e.From, e.To, e.Rel, k.From, k.To, k.Rel) < 0;
  });
  return it != Edges.end() && compareEdgeFields(it->From, it->To, it->Rel, key.From, key.To, key.Rel) == 0 ? &*it
                                                                                                           : nullptr;
}

namespace internal {

void appendValue(std::string& buf, const model::Value& v) {
  buf.push_back(static_cast<char>(v.Type()));
  buf.append(model::Unit::NameAt(v.UnitIndex()));
  buf.push_back(':');
  if (v.Type() == model::TypeNumber) {
    // The number's 8 bytes rather than its text form, which tells apart
    // exactly the same numbers (it is the shortest text that reads back as
    // the same 64-bit float; 0 and -0 differ) but takes far longer to
    // write: a world's numbers, written out on every poll, were the
    // largest part of the tracker's work. Every NaN prints alike, and so
    // counts as one.
    appendUint64LE(buf, numberBits(v.Num()));
    return;
  }
  if (v.Type() != model::TypeList) {
    v.Append(buf);
    return;
  }
  // Text items are quoted and every item is terminated, so that ["a,b"] and
  // ["a", "b"], or [[1], 2] and [[1, 2]], never give the same bytes.
  for (const model::Value& item : v.List()) {
    if (item.Type() == model::TypeString) {
      base::AppendQuoted(buf, item.Str());
    } else {
      appendValue(buf, item);
    }
    buf.push_back(',');
  }
}

uint64_t newSeed() {
  uint64_t seed = 0;
  while (seed == 0) {
    if (!fillRandom(&seed, sizeof seed)) {
      // No random source at all: the digests still work with any seed; only
      // their unpredictability suffers, so take what the clock and the
      // address space layout give rather than fail the caller.
      uint64_t parts[2] = {static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
                           reinterpret_cast<uintptr_t>(&seed)};
      seed = XXH3_64bits(parts, sizeof parts);
    }
  }
  return seed;
}

}  // namespace internal

uint64_t Tracker::attrDigest(std::string_view key, const model::Value& v) {
  // Most attributes are numbers under short names. Their bytes, the same
  // as below, are put together on the stack: a world has tens of thousands
  // of them, and the buffer's bookkeeping for each of their five pieces
  // cost more than hashing them.
  if (v.Type() == model::TypeNumber && key.size() < 0x80) {
    const std::string_view unit = model::Unit::NameAt(v.UnitIndex());
    char bytes[160];
    if (1 + key.size() + 1 + unit.size() + 1 + 8 <= sizeof bytes) {
      char* at = bytes;
      *at++ = static_cast<char>(key.size());  // its uvarint: one byte
      at = std::copy(key.begin(), key.end(), at);
      *at++ = static_cast<char>(model::TypeNumber);
      at = std::copy(unit.begin(), unit.end(), at);
      *at++ = ':';
      at = putUint64LE(at, numberBits(v.Num()));
      return XXH3_64bits_withSeed(bytes, static_cast<size_t>(at - bytes), seed_);
    }
  }
  buf_.clear();
  appendLengthPrefixed(buf_, key);
  internal::appendValue(buf_, v);
  return XXH3_64bits_withSeed(buf_.data(), buf_.size(), seed_);
}

uint64_t Tracker::attrsDigest(const model::AttrMap& attrs) {
  // Added up rather than hashed in sequence, so that the order of the
  // attributes never matters.
  uint64_t sum = 0;
  for (const auto& [key, value] : attrs) sum += attrDigest(key, value);
  return sum;
}

uint64_t Tracker::digest(const model::Entity& e) {
  // The sum needs the buffer too, so it comes first.
  uint64_t attrs = attrsDigest(e.Attrs);

  buf_.clear();
  buf_.push_back(static_cast<char>(e.Status.Level));
  buf_.push_back(e.Place.Known ? 1 : 0);
  if (e.Place.Known) {
    appendFloatLE(buf_, e.Place.Lat);
    appendFloatLE(buf_, e.Place.Lon);
  }
  appendLengthPrefixed(buf_, e.Name);
  appendLengthPrefixed(buf_, e.Status.Reason);
  appendUvarint(buf_, e.Tags.size());
  for (const std::string& tag : e.Tags) appendLengthPrefixed(buf_, tag);
  appendUint64LE(buf_, attrs);
  return XXH3_64bits_withSeed(buf_.data(), buf_.size(), seed_);
}

namespace {

int compareEntityItems(const internal::entityItem& a, const internal::entityItem& b) {
  return compareEntityRefs(*a.ref, *b.ref);
}

int compareEdgeItems(const internal::edgeItem& a, const internal::edgeItem& b) {
  return compareEdgeFields(*a.from, *a.to, *a.rel, *b.from, *b.to, *b.rel);
}

}  // namespace

namespace {

std::string_view textOf(const std::string& text, uint32_t at, uint32_t size) {
  return std::string_view(text).substr(at, size);
}

int compareViews(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::string_view Tracker::entityText(const std::string& text, const sentEntity& e) {
  return textOf(text, e.ref.at, e.ref.size);
}

Tracker::textAt Tracker::append(std::string& text, std::string_view s) {
  textAt t{static_cast<uint32_t>(text.size()), static_cast<uint32_t>(s.size())};
  text.append(s);
  return t;
}

bool Tracker::matchEntities(bool check) {
  entityMatch_.clear();
  entityMatch_.reserve(items_.size());
  size_t j = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    const internal::entityItem& item = items_[i];
    if (i + 2 * kAhead < items_.size()) prefetchHolder(*items_[i + 2 * kAhead].ref);
    if (i + kAhead < items_.size()) prefetchText(*items_[i + kAhead].ref);
    // Checked here rather than in a pass of its own, while the previous
    // identity's text is still in the cache.
    if (check && i > 0 && compareEntityItems(items_[i - 1], item) >= 0) return false;
    int c = 1;
    while (j < sent_.size() && (c = compareViews(entityText(sentText_, sent_[j]), item.ref->str())) < 0) ++j;
    entityMatch_.push_back(c == 0 ? j++ : kUnmatched);
  }
  return true;
}

bool Tracker::matchEdges(bool check) {
  edgeMatch_.clear();
  edgeMatch_.reserve(edgeItems_.size());
  size_t j = 0;
  for (size_t i = 0; i < edgeItems_.size(); ++i) {
    const internal::edgeItem& item = edgeItems_[i];
    if (i + 2 * kAhead < edgeItems_.size()) {
      prefetchHolder(*edgeItems_[i + 2 * kAhead].from);
      prefetchHolder(*edgeItems_[i + 2 * kAhead].to);
    }
    if (i + kAhead < edgeItems_.size()) {
      prefetchText(*edgeItems_[i + kAhead].from);
      prefetchText(*edgeItems_[i + kAhead].to);
    }
    if (check && i > 0 && compareEdgeItems(edgeItems_[i - 1], item) >= 0) return false;
    int c = 1;
    while (j < sentEdges_.size()) {
      const sentEdge& k = sentEdges_[j];
      c = compareViews(textOf(sentEdgeText_, k.from.at, k.from.size), item.from->str());
      if (c == 0) c = compareViews(textOf(sentEdgeText_, k.to.at, k.to.size), item.to->str());
      if (c == 0) c = compareViews(textOf(sentEdgeText_, k.rel.at, k.rel.size), item.rel->str());
      if (c >= 0) break;
      ++j;
    }
    edgeMatch_.push_back(c == 0 ? j++ : kUnmatched);
  }
  return true;
}

namespace {

// Whether every item of a walk found its record, and the record holds
// nothing more: the matches are then exactly 0, 1, 2, ...
bool sameIdentities(const std::vector<size_t>& match, size_t recorded) {
  if (match.size() != recorded) return false;
  for (size_t i = 0; i < match.size(); ++i) {
    if (match[i] != i) return false;
  }
  return true;
}

}  // namespace

model::EdgeKey Tracker::sentKey(const sentEdge& e) const {
  return model::EdgeKey{model::EntityRef(textOf(sentEdgeText_, e.from.at, e.from.size)),
                        model::EntityRef(textOf(sentEdgeText_, e.to.at, e.to.size)),
                        model::Relation(textOf(sentEdgeText_, e.rel.at, e.rel.size))};
}

void Tracker::updateEntityRecord(model::ChangeSet& cs) {
  upserts_.clear();
  if (!sameIdentities(entityMatch_, sent_.size())) {
    writeEntityRecord(cs);
    return;
  }
  // Nothing came or went: the record keeps its texts, and only the digests
  // are written, in place. A poll of a steady world then writes none of the
  // record's texts again, and reads it only once.
  for (size_t i = 0; i < items_.size(); ++i) {
    const internal::entityItem& item = items_[i];
    if (i + kAhead < items_.size()) prefetchAttrs(items_[i + kAhead].entity->Attrs);
    uint64_t d = digest(*item.entity);
    if (sent_[i].digest == d) continue;
    sent_[i].digest = d;
    upserts_.push_back(item);
  }
}

void Tracker::updateEdgeRecord(model::ChangeSet& cs) {
  edges_.clear();
  if (!sameIdentities(edgeMatch_, sentEdges_.size())) {
    writeEdgeRecord(cs);
    return;
  }
  for (size_t i = 0; i < edgeItems_.size(); ++i) {
    const internal::edgeItem& item = edgeItems_[i];
    if (i + kAhead < edgeItems_.size()) prefetchAttrs(edgeItems_[i + kAhead].edge->Attrs);
    sentEdge& was = sentEdges_[i];
    const model::Traffic traffic = item.edge->Traffic;
    const uint64_t attrs = attrsDigest(item.edge->Attrs);
    // As for the entities, an unchanged edge leaves its record unwritten.
    if (sameTraffic(was.traffic, traffic) && was.attrs == attrs) continue;
    was.traffic = traffic;
    was.attrs = attrs;
    edges_.push_back(item);
  }
}

// Writes the next record of the entities from the matches, with the
// removals into `cs` and the changed entities into upserts_, without
// comparing a key again: the texts of identities found again come from the
// record, read front to back.
void Tracker::writeEntityRecord(model::ChangeSet& cs) {
  nextSent_.clear();
  nextSent_.reserve(items_.size());
  nextSentText_.clear();
  nextSentText_.reserve(sentText_.size());
  size_t j = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    const internal::entityItem& item = items_[i];
    if (i + kAhead < items_.size()) prefetchAttrs(items_[i + kAhead].entity->Attrs);
    const size_t m = entityMatch_[i];
    uint64_t d = digest(*item.entity);
    if (m != kUnmatched) {
      for (; j < m; ++j) cs.Removes.emplace_back(entityText(sentText_, sent_[j]));
      bool same = sent_[m].digest == d;
      nextSent_.push_back({append(nextSentText_, entityText(sentText_, sent_[m])), d});
      j = m + 1;
      if (same) continue;
    } else {
      nextSent_.push_back({append(nextSentText_, item.ref->str()), d});
    }
    upserts_.push_back(item);
  }
  for (; j < sent_.size(); ++j) cs.Removes.emplace_back(entityText(sentText_, sent_[j]));
  sent_.swap(nextSent_);
  sentText_.swap(nextSentText_);
}

// The same for the edges, into edges_ and cs.RemoveEdges.
void Tracker::writeEdgeRecord(model::ChangeSet& cs) {
  nextSentEdges_.clear();
  nextSentEdges_.reserve(edgeItems_.size());
  nextSentEdgeText_.clear();
  nextSentEdgeText_.reserve(sentEdgeText_.size());
  // The From of the edge last written, to hold it once for a run of edges
  // from one entity: where it lies in the next record, and, when it came
  // from the record, where it lay there.
  textAt lastFrom;
  bool lastFromInRecord = false;
  uint32_t lastFromRecordAt = 0;
  size_t j = 0;
  for (size_t i = 0; i < edgeItems_.size(); ++i) {
    const internal::edgeItem& item = edgeItems_[i];
    if (i + kAhead < edgeItems_.size()) prefetchAttrs(edgeItems_[i + kAhead].edge->Attrs);
    const size_t m = edgeMatch_[i];
    sentEdge next;
    next.traffic = item.edge->Traffic;
    next.attrs = attrsDigest(item.edge->Attrs);
    bool same = false;
    if (m != kUnmatched) {
      for (; j < m; ++j) cs.RemoveEdges.push_back(sentKey(sentEdges_[j]));
      const sentEdge& was = sentEdges_[m];
      same = sameTraffic(was.traffic, next.traffic) && was.attrs == next.attrs;
      if (lastFromInRecord && lastFromRecordAt == was.from.at) {
        next.from = lastFrom;
      } else {
        std::string_view from = textOf(sentEdgeText_, was.from.at, was.from.size);
        if (!nextSentEdges_.empty() && textOf(nextSentEdgeText_, lastFrom.at, lastFrom.size) == from) {
          next.from = lastFrom;
        } else {
          next.from = append(nextSentEdgeText_, from);
        }
        lastFromInRecord = true;
        lastFromRecordAt = was.from.at;
      }
      next.to = append(nextSentEdgeText_, textOf(sentEdgeText_, was.to.at, was.to.size));
      next.rel = append(nextSentEdgeText_, textOf(sentEdgeText_, was.rel.at, was.rel.size));
      j = m + 1;
    } else {
      if (nextSentEdges_.empty() || textOf(nextSentEdgeText_, lastFrom.at, lastFrom.size) != item.from->str()) {
        next.from = append(nextSentEdgeText_, item.from->str());
      } else {
        next.from = lastFrom;
      }
      lastFromInRecord = false;
      next.to = append(nextSentEdgeText_, item.to->str());
      next.rel = append(nextSentEdgeText_, item.rel->str());
    }
    lastFrom = next.from;
    nextSentEdges_.push_back(next);
    if (!same) edges_.push_back(item);
  }
  for (; j < sentEdges_.size(); ++j) cs.RemoveEdges.push_back(sentKey(sentEdges_[j]));
  sentEdges_.swap(nextSentEdges_);
  sentEdgeText_.swap(nextSentEdgeText_);
}

model::ChangeSet Tracker::changes(base::Time now, bool checkOrder, bool take) {
  if (!tracking_) {
    seed_ = internal::newSeed();
    sent_.clear();
    sentText_.clear();
    sentEdges_.clear();
    sentEdgeText_.clear();
    tracking_ = true;
  }
  model::ChangeSet cs;

  // One merge walk of the world and the record, both in order, finds each
  // identity's record: a record before the world's next identity has left
  // the world, an identity before the record's next one is new. A world
  // found out of order on the way is put in order and walked again.
  if (!matchEntities(checkOrder)) {
    orderUnique(items_, compareEntityItems);
    (void)matchEntities(false);
  }
  if (!matchEdges(checkOrder)) {
    orderUnique(edgeItems_, compareEdgeItems);
    (void)matchEdges(false);
  }

  // Then the record is brought up to this world from the matches.
  updateEntityRecord(cs);
  updateEdgeRecord(cs);

  // sortChanges. Removes and RemoveEdges come out of the walk in order.
  // Upserts and Edges are in the order of their identities, which is the
  // order of their own Ref and From/To/Rel in any sound world; when a
  // caller's maps hold records under other keys, their own fields decide
  // and the identity breaks ties, so the order never depends on the maps.
  auto upsertBefore = [](const internal::entityItem& a, const internal::entityItem& b) {
    if (int c = compareEntityRefs(a.entity->Ref, b.entity->Ref)) return c < 0;
    return compareEntityRefs(*a.ref, *b.ref) < 0;
  };
  if (!std::is_sorted(upserts_.begin(), upserts_.end(), upsertBefore)) {
    std::sort(upserts_.begin(), upserts_.end(), upsertBefore);
  }
  auto edgeBefore = [](const internal::edgeItem& a, const internal::edgeItem& b) {
    const model::Edge& x = *a.edge;
    const model::Edge& y = *b.edge;
    if (int c = compareEdgeFields(x.From, x.To, x.Rel, y.From, y.To, y.Rel)) return c < 0;
    return compareEdgeItems(a, b) < 0;
  };
  if (!std::is_sorted(edges_.begin(), edges_.end(), edgeBefore)) std::sort(edges_.begin(), edges_.end(), edgeBefore);

  // Each identity is sent at most once (the order above dropped repeats), so
  // a world given up can be moved from item by item. The items point at it
  // as const only because the same walk serves worlds that stay the
  // caller's; this one was handed over as non-const.
  cs.Upserts.reserve(upserts_.size());
  for (const internal::entityItem& item : upserts_) {
    sendInto(cs.Upserts, item.entity, take);
    cs.Upserts.back().Seen = now;
  }
  cs.Edges.reserve(edges_.size());
  for (const internal::edgeItem& item : edges_) sendInto(cs.Edges, item.edge, take);
  items_.clear();
  edgeItems_.clear();
  upserts_.clear();
  edges_.clear();
  return cs;
}

void Tracker::itemsOf(const World& world) {
  items_.clear();
  items_.reserve(world.Entities.size());
  for (const model::Entity& e : world.Entities) items_.push_back({&e.Ref, &e});
  edgeItems_.clear();
  edgeItems_.reserve(world.Edges.size());
  for (const model::Edge& e : world.Edges) edgeItems_.push_back({&e.From, &e.To, &e.Rel, &e});
}

model::ChangeSet Tracker::Changes(const World& world, base::Time now) {
  itemsOf(world);
  // Lists are most often in order already: the walk checks as it goes.
  return changes(now, true);
}

model::ChangeSet Tracker::Changes(World&& world, base::Time now) {
  itemsOf(world);
  return changes(now, true, true);
}

template <typename Entities, typename Edges>
model::ChangeSet Tracker::fromMaps(const Entities& entities, const Edges& edges, base::Time now) {
  // Map keys are unique: sorting is all the order needs.
  items_.clear();
  items_.reserve(entities.size());
  for (const auto& [ref, held] : entities) {
    if (const model::Entity* e = recordOf(held)) items_.push_back({&ref, e});
  }
  std::sort(items_.begin(), items_.end(),
            [](const internal::entityItem& a, const internal::entityItem& b) { return compareEntityItems(a, b) < 0; });
  edgeItems_.clear();
  edgeItems_.reserve(edges.size());
  for (const auto& [key, held] : edges) {
    if (const model::Edge* e = recordOf(held)) edgeItems_.push_back({&key.From, &key.To, &key.Rel, e});
  }
  std::sort(edgeItems_.begin(), edgeItems_.end(),
            [](const internal::edgeItem& a, const internal::edgeItem& b) { return compareEdgeItems(a, b) < 0; });
  return changes(now, false);
}

model::ChangeSet Tracker::Changes(const EntityMap& entities, const EdgeMap& edges, base::Time now) {
  return fromMaps(entities, edges, now);
}

model::ChangeSet Tracker::ChangesOf(const EntityPtrMap& entities, const EdgePtrMap& edges, base::Time now) {
  return fromMaps(entities, edges, now);
}

void Tracker::Reset() {
  // The lists keep their capacity for the next world, which is likely as big.
  tracking_ = false;
  sent_.clear();
  sentText_.clear();
  sentEdges_.clear();
  sentEdgeText_.clear();
}

}  // namespace module

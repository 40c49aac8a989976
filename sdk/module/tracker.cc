#include "sdk/module/tracker.h"

#include <algorithm>
#include <chrono>
#include <cstring>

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

void appendUint64LE(std::string& buf, uint64_t v) {
  for (int i = 0; i < 8; ++i) buf.push_back(static_cast<char>(v >> (8 * i)));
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

int compareEdgeFields(const model::EntityRef& from_a, const model::EntityRef& to_a,
                      const model::Relation& rel_a, const model::EntityRef& from_b,
                      const model::EntityRef& to_b, const model::Relation& rel_b) {
  if (int c = compareText(from_a.str(), from_b.str())) return c;
  if (int c = compareText(to_a.str(), to_b.str())) return c;
  return compareText(rel_a.str(), rel_b.str());
}

bool sameTraffic(const model::Traffic& a, const model::Traffic& b) {
  // Compared as doubles on purpose: a NaN rate never equals anything, so an
  // edge that reports one is sent on every call rather than frozen.
  return a.Rate == b.Rate && a.Unit == b.Unit;
}

// The record stores the world's values or pointers to them; both read the
// same. A null pointer stands for an absent key.
const model::Entity* recordOf(const model::Entity& e) { return &e; }
const model::Entity* recordOf(const model::Entity* e) { return e; }
const model::Edge* recordOf(const model::Edge& e) { return &e; }
const model::Edge* recordOf(const model::Edge* e) { return e; }

template <typename Map, typename Key>
bool holds(const Map& world, const Key& key) {
  auto it = world.find(key);
  return it != world.end() && recordOf(it->second) != nullptr;
}

// Moves the keys of `sent` that `world` no longer holds to `removed`.
template <typename Sent, typename World, typename Key>
void takeMissing(Sent& sent, const World& world, std::vector<Key>& removed) {
  for (auto it = sent.begin(); it != sent.end();) {
    if (holds(world, it->first)) {
      ++it;
      continue;
    }
    auto node = sent.extract(it++);
    removed.push_back(std::move(node.key()));
  }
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

namespace internal {

void appendValue(std::string& buf, const model::Value& v) {
  buf.push_back(static_cast<char>(v.Type()));
  buf.append(model::Unit::NameAt(v.UnitIndex()));
  buf.push_back(':');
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
      uint64_t parts[2] = {
          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
          reinterpret_cast<uintptr_t>(&seed)};
      seed = XXH3_64bits(parts, sizeof parts);
    }
  }
  return seed;
}

}  // namespace internal

uint64_t Tracker::attrDigest(std::string_view key, const model::Value& v) {
  buf_.clear();
  appendLengthPrefixed(buf_, key);
  internal::appendValue(buf_, v);
  return XXH3_64bits_withSeed(buf_.data(), buf_.size(), seed_);
}

uint64_t Tracker::digest(const model::Entity& e) {
  // Added up rather than hashed in sequence, so that the order of the
  // attributes never matters. The sum needs the buffer too, so it comes
  // first.
  uint64_t attrs = 0;
  for (const auto& [key, value] : e.Attrs) attrs += attrDigest(key, value);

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

template <typename Entities, typename Edges>
model::ChangeSet Tracker::changes(const Entities& entities, const Edges& edges,
                                  base::Time now) {
  if (!tracking_) {
    seed_ = internal::newSeed();
    sent_.clear();
    sentEdges_.clear();
    tracking_ = true;
  }
  model::ChangeSet cs;

  // The upserts come first and count the records they find again: when
  // they find every one, nothing was removed and the record need not be
  // looked up in the world, which would double the lookups of a cycle in
  // which nothing vanished. Records added here are in the world, so the
  // removal passes below never take them.
  upserts_.clear();
  size_t before = sent_.size(), found = 0;
  for (const auto& [ref, held] : entities) {
    const model::Entity* e = recordOf(held);
    if (e == nullptr) continue;
    uint64_t d = digest(*e);
    auto [slot, added] = sent_.try_emplace(ref, d);
    if (!added) {
      ++found;
      if (slot->second == d) continue;
      slot->second = d;
    }
    upserts_.emplace_back(&ref, e);
  }
  if (found != before) takeMissing(sent_, entities, cs.Removes);

  edges_.clear();
  before = sentEdges_.size();
  found = 0;
  for (const auto& [key, held] : edges) {
    const model::Edge* e = recordOf(held);
    if (e == nullptr) continue;
    auto [slot, added] = sentEdges_.try_emplace(key, e->Traffic);
    if (!added) {
      ++found;
      if (sameTraffic(slot->second, e->Traffic)) continue;
      slot->second = e->Traffic;
    }
    edges_.emplace_back(&key, e);
  }
  if (found != before) takeMissing(sentEdges_, edges, cs.RemoveEdges);

  // sortChanges. Map keys are unique; the records' own Ref and From/To/Rel
  // match them in any sound world, and the map key breaks ties when a
  // caller's do not, so the order never depends on map iteration.
  std::sort(cs.Removes.begin(), cs.Removes.end(),
            [](const model::EntityRef& a, const model::EntityRef& b) {
              return compareText(a.str(), b.str()) < 0;
            });
  std::sort(cs.RemoveEdges.begin(), cs.RemoveEdges.end(),
            [](const model::EdgeKey& a, const model::EdgeKey& b) {
              return CompareEdgeKeys(a, b) < 0;
            });
  std::sort(upserts_.begin(), upserts_.end(), [](const auto& a, const auto& b) {
    if (int c = compareText(a.second->Ref.str(), b.second->Ref.str())) return c < 0;
    return compareText(a.first->str(), b.first->str()) < 0;
  });
  std::sort(edges_.begin(), edges_.end(), [](const auto& a, const auto& b) {
    const model::Edge& x = *a.second;
    const model::Edge& y = *b.second;
    if (int c = compareEdgeFields(x.From, x.To, x.Rel, y.From, y.To, y.Rel)) return c < 0;
    return CompareEdgeKeys(*a.first, *b.first) < 0;
  });

  cs.Upserts.reserve(upserts_.size());
  for (const auto& [ref, e] : upserts_) {
    cs.Upserts.push_back(*e);
    cs.Upserts.back().Seen = now;
  }
  cs.Edges.reserve(edges_.size());
  for (const auto& [key, e] : edges_) cs.Edges.push_back(*e);
  upserts_.clear();
  edges_.clear();
  return cs;
}

model::ChangeSet Tracker::Changes(const EntityMap& entities, const EdgeMap& edges,
                                  base::Time now) {
  return changes(entities, edges, now);
}

model::ChangeSet Tracker::ChangesOf(const EntityPtrMap& entities, const EdgePtrMap& edges,
                                    base::Time now) {
  return changes(entities, edges, now);
}

void Tracker::Reset() {
  // The maps keep their buckets for the next world, which is likely as big.
  tracking_ = false;
  sent_.clear();
  sentEdges_.clear();
}

}  // namespace module

/*
 * Validates edges, and prints and hashes the keys that identify them.
 */
#include "sdk/model/edge.h"

#include "sdk/model/errors.h"

namespace model {

base::Error Edge::Validate() const {
  // The braced list runs the checks from left to right, which fixes the order of the reported
  // failures.
  if (base::Error err = base::Join({From.Validate(), To.Validate(), Rel.Validate(), Traffic.Validate()})) {
    return err;
  }
  // Reached only once both references are valid, so the message names a well-formed entity.
  if (From == To) {
    return internal::wrapSentinel(internal::errInvalid, " edge: " + From.str() + " relates to itself");
  }
  return {};
}

std::ostream& operator<<(std::ostream& os, const EdgeKey& k) { return os << k.From << " -" << k.Rel << "-> " << k.To; }

}  // namespace model

size_t std::hash<model::EdgeKey>::operator()(const model::EdgeKey& k) const noexcept {
  size_t h = std::hash<model::EntityRef>()(k.From);
  // Each step depends on the hash so far, so swapping From and To generally changes the result.
  auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<model::EntityRef>()(k.To));
  mix(std::hash<model::Relation>()(k.Rel));
  return h;
}

#include "sdk/model/edge.h"

#include "sdk/model/errors.h"

namespace model {

base::Error Edge::Validate() const {
  if (base::Error err = base::Join({From.Validate(), To.Validate(), Rel.Validate(),
                                    Traffic.Validate()})) {
    return err;
  }
  if (From == To) {
    return internal::wrapSentinel(internal::errInvalid,
                                  " edge: " + From.str() + " relates to itself");
  }
  return {};
}

std::ostream& operator<<(std::ostream& os, const EdgeKey& k) {
  return os << k.From << " -" << k.Rel << "-> " << k.To;
}

}  // namespace model

size_t std::hash<model::EdgeKey>::operator()(const model::EdgeKey& k) const noexcept {
  size_t h = std::hash<model::EntityRef>()(k.From);
  h = h * 31 + std::hash<model::EntityRef>()(k.To);
  return h * 31 + std::hash<model::Relation>()(k.Rel);
}

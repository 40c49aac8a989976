/*
 * Checks an entity in a fixed order and returns the first failure: the reference must parse, then
 * Kind, Source and Place are examined, so the comparisons always use parts of a valid reference.
 */
#include "sdk/model/entity.h"

#include "base/format.h"
#include "sdk/model/errors.h"

namespace model {

base::Error Entity::Validate() const {
  ModuleID instance;
  model::Kind kind;
  if (base::Error err = ParseEntityRef(Ref.str(), &instance, &kind, nullptr)) return err;
  if (kind != Kind) {
    return internal::wrapSentinel(
        internal::errInvalid, fmt::format(" entity {}: kind {} differs from ref", Ref.str(), base::Quote(Kind.str())));
  }
  if (instance != Source) {
    return internal::wrapSentinel(internal::errInvalid, fmt::format(" entity {}: source {} differs from ref", Ref.str(),
                                                                    base::Quote(Source.str())));
  }
  // This error already wraps its own sentinel, so it gets a prefix instead of a second "invalid".
  if (base::Error err = Place.Validate()) return base::Wrapf(err, "entity {}: ", Ref.str());
  return {};
}

}  // namespace model

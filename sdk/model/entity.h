// Entity: a node of the topology as a module reports it.
#ifndef TELDRIX_SDK_MODEL_ENTITY_H_
#define TELDRIX_SDK_MODEL_ENTITY_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "sdk/model/attr_map.h"
#include "sdk/model/entity_ref.h"
#include "sdk/model/place.h"
#include "sdk/model/status.h"
#include "sdk/model/vocab.h"

namespace model {

struct Entity {
  EntityRef Ref;                  // canonical reference
  model::Kind Kind;               // must equal the kind inside Ref
  std::string Name;               // display name
  AttrMap Attrs;                  // may be empty
  model::Status Status;           // level and reason
  std::vector<std::string> Tags;  // free tags
  ModuleID Source;                // must equal the instance inside Ref
  base::Time Seen;                // when last seen; zero means not set
  model::Place Place;             // the zero Place when it has none

  // Checks the reference, that Kind and Source agree with it, and the place.
  // Name, attributes, status, tags and Seen are not examined.
  base::Error Validate() const;

  friend bool operator==(const Entity&, const Entity&) = default;
};

}  // namespace model

#endif  // TELDRIX_SDK_MODEL_ENTITY_H_

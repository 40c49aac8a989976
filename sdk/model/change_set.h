// ChangeSet: one batch of changes a module sends, as a snapshot or a delta.
// Change sets are handed around by pointer; a receiver that wants one past
// the call that delivered it copies it.
#ifndef TELDRIX_SDK_MODEL_CHANGE_SET_H_
#define TELDRIX_SDK_MODEL_CHANGE_SET_H_

#include <vector>

#include "sdk/model/edge.h"
#include "sdk/model/entity.h"
#include "sdk/model/entity_ref.h"
#include "sdk/model/event.h"

namespace model {

// The members' empty initializers let a caller name only the parts it fills,
// `{.Upserts = {...}}`, without a warning for the others.
struct ChangeSet {
  std::vector<EntityRef> Removes{};    // entities that no longer exist
  std::vector<EdgeKey> RemoveEdges{};  // edges that no longer exist
  std::vector<Entity> Upserts{};       // entities that are new or changed
  std::vector<Edge> Edges{};           // edges that are new or changed
  std::vector<Event> Events{};         // events to deliver

  bool Empty() const {
    return Removes.empty() && RemoveEdges.empty() && Upserts.empty() && Edges.empty() && Events.empty();
  }

  friend bool operator==(const ChangeSet&, const ChangeSet&) = default;
};

}  // namespace model

#endif  // TELDRIX_SDK_MODEL_CHANGE_SET_H_

// The live world of one module as the host keeps it: the entities and edges
// of the last snapshot with every delta since applied, and its rendering as
// text for people.
//
//   host::WorldView view;
//   view.Apply(r.snapshot, r.changes);
//   std::fputs(view.Table().c_str(), stdout);
//   for (const model::Event& e : r.changes.Events) std::puts(host::EventLine(e).c_str());
#ifndef TELDRIX_HOST_WORLD_VIEW_H_
#define TELDRIX_HOST_WORLD_VIEW_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/model/attr_map.h"
#include "sdk/model/change_set.h"
#include "sdk/model/edge.h"
#include "sdk/model/entity.h"
#include "sdk/model/event.h"
#include "sdk/model/value.h"

namespace host {

class WorldView {
 public:
  // A snapshot replaces the whole world; a delta removes, then upserts.
  void Apply(bool snapshot, const model::ChangeSet& changes);

  // By reference text, and by from, to and relation.
  const std::map<std::string, model::Entity>& entities() const { return entities_; }
  const std::map<model::EdgeKey, model::Edge>& edges() const { return edges_; }

  // Null when the world holds no such entity.
  const model::Entity* Find(std::string_view ref) const;
  // Whether the world holds the edge.
  bool HasEdge(std::string_view from, std::string_view to, std::string_view rel) const;
  // The entities of one kind, ordered by reference.
  std::vector<const model::Entity*> OfKind(std::string_view kind) const;

  // One line per entity, ordered by kind and name, in aligned columns:
  // kind, name, status, reason and the entity's key attributes; then a line
  // that counts entities and edges.
  std::string Table() const;

 private:
  std::map<std::string, model::Entity> entities_;
  std::map<model::EdgeKey, model::Edge> edges_;
};

// "12:04:05 warn broker-lost local/kafka%2Fbroker/2: broker 2 left ..."
// (the event's time in UTC).
std::string EventLine(const model::Event& e);

// A value for people: numbers in seconds as a duration, other whole numbers
// without a fraction, other numbers with one decimal, everything else in its
// text form.
std::string Show(const model::Value& v);

// Whole seconds as "45s", "2m13s" or "1h0m5s"; a negative or non-finite
// number in its plain form.
std::string Duration(double seconds);

// The attributes the table shows for an entity of `kind`, in that order;
// every attribute for a kind it does not know.
std::vector<std::string> KeyAttributes(std::string_view kind, const model::AttrMap& attrs);

}  // namespace host

#endif  // TELDRIX_HOST_WORLD_VIEW_H_

// Event: something that happened to an entity, at a time, with a severity.
#ifndef TELDRIX_SDK_MODEL_EVENT_H_
#define TELDRIX_SDK_MODEL_EVENT_H_

#include <string>

#include "base/time.h"
#include "sdk/model/attr_map.h"
#include "sdk/model/entity_ref.h"
#include "sdk/model/status.h"
#include "sdk/model/vocab.h"

namespace model {

struct Event {
  std::string ID;    // chosen by the module
  EntityRef Entity;  // the entity concerned
  base::Time At;     // when it happened; zero means not set
  model::Severity Severity = SevDebug;
  std::string Kind;     // free text chosen by the module, not a term
  std::string Message;  // for people
  AttrMap Fields;       // structured details
  ModuleID Source;      // the reporting module instance

  friend bool operator==(const Event&, const Event&) = default;
};

}  // namespace model

#endif  // TELDRIX_SDK_MODEL_EVENT_H_

// The host's request for past events.
#ifndef TELDRIX_SDK_MODULE_EVENT_QUERY_H_
#define TELDRIX_SDK_MODULE_EVENT_QUERY_H_

#include <string>
#include <vector>

#include "sdk/data/window.h"
#include "sdk/model/entity_ref.h"
#include "sdk/model/status.h"

namespace module {

struct EventQuery {
  std::vector<model::EntityRef> Entities;  // whose events are wanted
  data::TimeWindow Window;
  model::Severity MinSeverity = model::SevDebug;  // the least severity wanted
  std::vector<std::string> Kinds;                 // event kinds wanted
  int Limit = 0;                                  // most events wanted

  friend bool operator==(const EventQuery&, const EventQuery&) = default;
};

}  // namespace module

#endif  // TELDRIX_SDK_MODULE_EVENT_QUERY_H_

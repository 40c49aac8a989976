// Actions a module offers on its entities, and the requests and results of
// carrying one out.
#ifndef TELDRIX_SDK_MODULE_ACTION_H_
#define TELDRIX_SDK_MODULE_ACTION_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/model/entity_ref.h"
#include "sdk/model/vocab.h"

namespace module {

// The type of an action's parameter; the numbers travel on the wire.
enum ParamType : uint8_t {
  ParamUnspecified = 0,
  ParamInt = 1,
  ParamDuration = 2,
  ParamChoice = 3,
};

struct Param {
  std::string Name;
  std::string Title;
  ParamType Type = ParamUnspecified;
  int64_t Min = 0;
  int64_t Max = 0;
  std::vector<std::string> Choices;
  std::string Default;

  friend bool operator==(const Param&, const Param&) = default;
};

struct Action {
  std::string ID;
  std::string Title;
  std::string Changes;             // what carrying the action out changes, for the user
  std::vector<model::Kind> Kinds;  // the kinds of entity it applies to
  std::vector<Param> Params;

  friend bool operator==(const Action&, const Action&) = default;
};

struct ActionRequest {
  model::ModuleID Instance;                   // the instance the request is for
  std::string Action;                         // the ID of the action
  model::EntityRef Entity;                    // the entity the action is applied to
  std::map<std::string, std::string> Params;  // values by parameter name

  // The value given for the parameter `name`; empty when none was given.
  std::string Choice(std::string_view name) const;

  friend bool operator==(const ActionRequest&, const ActionRequest&) = default;
};

struct ActionResult {
  std::string Message;  // shown to the user

  friend bool operator==(const ActionResult&, const ActionResult&) = default;
};

}  // namespace module

#endif  // TELDRIX_SDK_MODULE_ACTION_H_

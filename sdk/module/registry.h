// The registry in which modules file their factories by kind, before the
// process entry runs:
//
//   static const bool registered = [] {
//     module::Register("kafka", [] { return std::make_unique<kafka::Module>(); });
//     return true;
//   }();
#ifndef TELDRIX_SDK_MODULE_REGISTRY_H_
#define TELDRIX_SDK_MODULE_REGISTRY_H_

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sdk/module/module.h"

namespace module {

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Files `factory` under `kind`. Fails with "module kind %q: <reason>" when
  // the kind is not a valid instance name (non-empty; lowercase letters,
  // digits, '-', '_', '.'), and with "module kind %q registered twice" when
  // the kind is taken. Safe to call from several threads.
  base::Error Register(std::string_view kind, Factory factory);

  // The factory filed under `kind`; an empty function when there is none.
  Factory Lookup(std::string_view kind) const;

  // The registered kinds in ascending order.
  std::vector<std::string> Kinds() const;

 private:
  mutable std::mutex mu_;
  // Created on first registration.
  std::optional<std::map<std::string, Factory, std::less<>>> kinds_;
};

// The process-wide registry.
Registry& Default();

// Registers in Default(). A failed registration is a programming error in
// start-up code: it writes the message to standard error and aborts the
// process, before any handshake.
void Register(std::string_view kind, Factory factory);

}  // namespace module

#endif  // TELDRIX_SDK_MODULE_REGISTRY_H_

/*
 * Keeps factories in a map from kind to factory behind one mutex, and provides a process-wide
 * instance for start-up code. Lookup and Kinds return copies, so callers use the results without
 * holding the lock. The member Register reports a failure to its caller, while the free function
 * ends the process on one.
 */
#include "sdk/module/registry.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/format.h"
#include "sdk/model/vocab.h"

namespace module {

base::Error Registry::Register(std::string_view kind, Factory factory) {
  if (base::Error err = model::ModuleID(kind).Validate()) {
    return base::Error::WithCauses(fmt::format("module kind {}: {}", base::Quote(kind), err.Text()), {err});
  }
  // The test for a taken kind and the insertion share one lock, so of two threads registering the
  // same kind only one succeeds.
  std::lock_guard<std::mutex> lock(mu_);
  if (kinds_ && kinds_->find(kind) != kinds_->end()) {
    return base::Errorf("module kind {} registered twice", base::Quote(kind));
  }
  if (!kinds_) kinds_.emplace();
  kinds_->emplace(std::string(kind), std::move(factory));
  return {};
}

Factory Registry::Lookup(std::string_view kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!kinds_) return {};
  auto it = kinds_->find(kind);
  return it == kinds_->end() ? Factory() : it->second;
}

std::vector<std::string> Registry::Kinds() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> kinds;
  if (kinds_) {
    for (const auto& [kind, factory] : *kinds_) kinds.push_back(kind);
  }
  return kinds;
}

// The registry is never deleted, so it remains usable while static destructors run.
Registry& Default() {
  // Built on first use, so that registrations from start-up code of any
  // translation unit find it ready.
  static Registry* registry = new Registry();
  return *registry;
}

void Register(std::string_view kind, Factory factory) {
  if (base::Error err = Default().Register(kind, std::move(factory))) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    // abort need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
  }
}

}  // namespace module

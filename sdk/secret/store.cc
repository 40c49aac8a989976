/*
 * Holds the one credential store that lookups share, and the sentinel errors. A mutex guards the
 * slot: current fills it when empty, and ReplaceStore swaps its content.
 */
#include "sdk/secret/store.h"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "sdk/secret/credential_manager.h"

namespace secret {

// Made before any ordinary static object, so that one may copy or wrap them.
__attribute__((init_priority(1000))) const base::Error ErrNotFound = base::Error::New("not found");
__attribute__((init_priority(1000))) const base::Error ErrNoKeyring = base::Error::New("no keyring");

base::Error NoKeyring(std::string_view why) {
  // Carrying the sentinel as a cause lets base::Is match whatever the reason says.
  return base::Error::WithCauses(fmt::format("{}: {}", ErrNoKeyring.Text(), why), {ErrNoKeyring});
}

namespace {

std::mutex store_mu;
std::shared_ptr<const Store>& storeSlot() {
  static std::shared_ptr<const Store> store;
  return store;
}

}  // namespace

std::shared_ptr<const Store> current() {
  std::lock_guard<std::mutex> lock(store_mu);
  std::shared_ptr<const Store>& store = storeSlot();
  // Creating the store under the lock keeps two simultaneous first lookups from making two.
  if (store == nullptr) store = std::make_shared<CredentialManager>();
  return store;
}

std::shared_ptr<const Store> ReplaceStore(std::shared_ptr<const Store> store) {
  std::lock_guard<std::mutex> lock(store_mu);
  // After the swap the parameter holds the earlier store, which is returned.
  std::swap(storeSlot(), store);
  return store;
}

}  // namespace secret

// Credential stores: where a secret_keyring reference is looked up, and the
// errors through which a store says it has nothing or cannot be used.
#ifndef TELDRIX_SDK_SECRET_STORE_H_
#define TELDRIX_SDK_SECRET_STORE_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace secret {

// The sentinels are made before any ordinary static object of the program, so
// a static object elsewhere may copy or wrap them.

// "not found": the store holds nothing for this service and account.
extern const base::Error ErrNotFound;

// "no keyring": no credential store can be used here.
extern const base::Error ErrNoKeyring;

// ErrNoKeyring with a reason: "no keyring: <why>".
base::Error NoKeyring(std::string_view why);

class Store {
 public:
  virtual ~Store() = default;

  // The text stored for `service` and `account`, or an error (ErrNotFound,
  // a NoKeyring error, or the store's own failure).
  virtual base::Error Get(const std::string& service, const std::string& account, std::string* text) const = 0;
};

// The store that lookups use: the Windows Credential Manager, created on the
// first lookup and kept for the life of the process.
std::shared_ptr<const Store> current();

// Replaces the store that lookups use and returns the one before (null when
// none was made yet). Tests put a store of their own in its place.
std::shared_ptr<const Store> ReplaceStore(std::shared_ptr<const Store> store);

}  // namespace secret

#endif  // TELDRIX_SDK_SECRET_STORE_H_

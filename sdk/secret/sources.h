// The three places a module's options may name for a secret (a file, an
// environment variable, a credential-store reference) and the lookup of a
// reference in the credential store. Messages name the option keys, so that
// they read well in front of a user: "secret_keyring: ...".
#ifndef TELDRIX_SDK_SECRET_SOURCES_H_
#define TELDRIX_SDK_SECRET_SOURCES_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace secret {

// Checks the values of secret_file, secret_env and secret_keyring: at most
// one may be set ("set only one of secret_file, secret_env or
// secret_keyring"), and a keyring reference must parse ("secret_keyring:
// %w"). `*named` is true when exactly one is set.
base::Error CheckSources(std::string_view file, std::string_view env, std::string_view keyring, bool* named);

// Splits a reference "service/account" at its first "/" (the account may
// hold more). Both parts must be non-empty and the reference must not begin
// or end with white space; otherwise "%s is not <service>/<account>".
base::Error ParseRef(std::string_view s, std::string* service, std::string* account);

// The text stored for a reference in the current credential store, or an
// error worded for the user:
//   "secret_keyring: nothing is stored for service %q, account %q"
//   "secret_keyring: no keyring: <why>; use secret_file or secret_env instead"
//   "secret_keyring: service %q, account %q: <the store's error>"
// The first two still match ErrNotFound and ErrNoKeyring with base::Is.
base::Error Lookup(std::string_view ref, std::string* text);

}  // namespace secret

#endif  // TELDRIX_SDK_SECRET_SOURCES_H_

/*
 * Validates the three ways of naming a secret and fetches the text behind a credential-store
 * reference. CheckSources and Lookup both split references with ParseRef, so a reference that
 * passes the check also parses at lookup. Lookup then asks the current store and rewords its error
 * for the user, keeping the original as a cause.
 */
#include "sdk/secret/sources.h"

#include <fmt/format.h>

#include "base/format.h"
#include "sdk/secret/files.h"
#include "sdk/secret/store.h"

namespace secret {

base::Error CheckSources(std::string_view file, std::string_view env, std::string_view keyring, bool* named) {
  int count = !file.empty() + !env.empty() + !keyring.empty();
  *named = false;
  // Counting comes before parsing, so "PW" with the keyring value "nonsense" reports two sources,
  // not a bad reference.
  if (count > 1) {
    return base::Error::New("set only one of secret_file, secret_env or secret_keyring");
  }
  if (!keyring.empty()) {
    std::string service, account;
    if (base::Error err = ParseRef(keyring, &service, &account)) {
      return base::Wrap("secret_keyring: ", err);
    }
  }
  *named = count == 1;
  return base::Error();
}

base::Error ParseRef(std::string_view s, std::string* service, std::string* account) {
  size_t slash = s.find('/');
  // For "kafka/" the slash is at 5 and 5 + 1 equals the size, so the account is empty. A length
  // changed by trimming reveals outer white space.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == s.size() || trimSpace(s).size() != s.size()) {
    return base::Errorf("{} is not <service>/<account>", s);
  }
  *service = std::string(s.substr(0, slash));
  *account = std::string(s.substr(slash + 1));
  return base::Error();
}

base::Error Lookup(std::string_view ref, std::string* text) {
  std::string service, account;
  if (base::Error err = ParseRef(ref, &service, &account)) {
    return base::Wrap("secret_keyring: ", err);
  }
  // The returned pointer keeps the store alive during Get, even if another thread replaces it.
  base::Error err = current()->Get(service, account, text);
  if (!err) return err;
  if (base::Is(err, ErrNotFound)) {
    return base::Error::WithCauses(fmt::format("secret_keyring: nothing is stored for service {}, account {}",
                                               base::Quote(service), base::Quote(account)),
                                   {err});
  }
  if (base::Is(err, ErrNoKeyring)) {
    return base::Error::WithCauses(fmt::format("secret_keyring: {}; use secret_file or secret_env instead", err.Text()),
                                   {err});
  }
  return base::Wrapf(err, "secret_keyring: service {}, account {}: ", base::Quote(service), base::Quote(account));
}

}  // namespace secret

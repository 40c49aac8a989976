// The Windows Credential Manager as a credential store: a secret_keyring
// reference "service/account" names the generic credential whose target name
// is the service and whose user name is the account.
//
// On other systems Get answers with a NoKeyring error, so that a lookup
// tells the user to name a file or an environment variable instead.
#ifndef TELDRIX_SDK_SECRET_CREDENTIAL_MANAGER_H_
#define TELDRIX_SDK_SECRET_CREDENTIAL_MANAGER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sdk/secret/store.h"

namespace secret {

// Holds no state; safe to use from any thread.
class CredentialManager : public Store {
 public:
  // Reads the generic credential whose target name is `service` (the
  // account is not part of the target name). A credential stored under
  // another user name than `account` (compared exactly) is ErrNotFound.
  base::Error Get(const std::string& service, const std::string& account, std::string* text) const override;
};

// The parts of the Credential Manager that do not need Windows.

// The text of a credential blob. A blob of odd length or without any zero
// byte is the text itself, as stored (UTF-8 or ASCII); otherwise it is
// UTF-16 with the low byte first, converted to UTF-8.
std::string decodeBlob(std::string_view blob);

// The error for a failed CredReadW: ERROR_NOT_FOUND (1168) is ErrNotFound,
// ERROR_NO_SUCH_LOGON_SESSION (1312) a NoKeyring error, any other code an
// error with the system's message for it.
base::Error credError(uint32_t code, std::string_view system_message);

// A credential's target name as NUL-terminated UTF-16; fails when `name`
// contains a NUL character, which would cut it short.
base::Error targetName(std::string_view name, std::u16string* out);

}  // namespace secret

#endif  // TELDRIX_SDK_SECRET_CREDENTIAL_MANAGER_H_

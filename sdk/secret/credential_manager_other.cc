// The Credential Manager where Windows is not.
#include "sdk/secret/credential_manager.h"

namespace secret {

base::Error CredentialManager::Get(const std::string&, const std::string&, std::string*) const {
  return NoKeyring("the Windows Credential Manager exists only on Windows");
}

}  // namespace secret

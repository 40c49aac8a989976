// SecretOptions: the three option keys through which a module names where a
// password is kept, never the password itself. A module embeds the record in
// its options with yaml::Inline, so that the keys stand beside its own:
//
//   struct Options {
//     std::string username;
//     sdk::SecretOptions secret;
//     static yaml::FieldTable YamlFields() {
//       return yaml::Fields({yaml::Field("username", &Options::username),
//                            yaml::Inline(&Options::secret)});
//     }
//   };
//
//   username: svc-monitor
//   secret_file: ~/.config/teldrix/kafka.pw
#ifndef TELDRIX_SDK_SECRET_OPTIONS_H_
#define TELDRIX_SDK_SECRET_OPTIONS_H_

#include <string>

#include "base/error.h"
#include "sdk/secret/secret.h"
#include "yaml/type.h"

namespace sdk {

struct SecretOptions {
  // secret_file: a file whose content is the secret; a leading "~/" stands
  // for the user's home directory.
  std::string SecretFile{};
  // secret_env: an environment variable whose value is the secret.
  std::string SecretEnv{};
  // secret_keyring: a generic credential of the Windows Credential Manager,
  // as "service/account".
  std::string SecretKeyring{};

  // True when at least one source is named.
  bool Set() const;

  // Success when at most one source is named and a keyring reference
  // parses (see secret::CheckSources).
  base::Error Validate() const;

  // Reads the secret from the one source named, trimmed of white space at
  // both ends; an empty Secret and success when none is named. Errors name
  // the key and never the secret: "secret_env: KAFKA_PW is not set",
  // "secret_file: ~/pw is empty", "secret_file: open /home/me/pw: ...".
  base::Error Read(secret::Secret* out) const;

  static yaml::FieldTable YamlFields();
};

}  // namespace sdk

#endif  // TELDRIX_SDK_SECRET_OPTIONS_H_

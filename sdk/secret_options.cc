/*
 * Turns the three option keys into a Secret. Validate and Read apply the same check through
 * CheckSources, so Read also refuses what Validate refuses. Read then fetches from the one source
 * named, trims the text and rejects an empty result, and fills the output only at the end.
 */
#include "sdk/secret_options.h"

#include "sdk/secret/env.h"
#include "sdk/secret/files.h"
#include "sdk/secret/sources.h"
#include "yaml/decode.h"

namespace sdk {

bool SecretOptions::Set() const { return !SecretFile.empty() || !SecretEnv.empty() || !SecretKeyring.empty(); }

base::Error SecretOptions::Validate() const {
  bool named;
  return secret::CheckSources(SecretFile, SecretEnv, SecretKeyring, &named);
}

base::Error SecretOptions::Read(secret::Secret* out) const {
  *out = secret::Secret();
  bool named;
  if (base::Error err = secret::CheckSources(SecretFile, SecretEnv, SecretKeyring, &named)) {
    return err;
  }
  std::string text;
  if (!SecretKeyring.empty()) {
    // Lookup already puts "secret_keyring: " in front, so its error is returned as it is, unlike
    // the file error below.
    if (base::Error err = secret::Lookup(SecretKeyring, &text)) return err;
    text = std::string(secret::trimSpace(text));
    if (text.empty()) return base::Errorf("secret_keyring: {} is empty", SecretKeyring);
  } else if (!SecretEnv.empty()) {
    std::string value;
    // A variable that is unset and one that is set but blank get different messages.
    if (!secret::lookupEnv(SecretEnv, &value)) return base::Errorf("secret_env: {} is not set", SecretEnv);
    text = std::string(secret::trimSpace(value));
    if (text.empty()) return base::Errorf("secret_env: {} is empty", SecretEnv);
  } else if (!SecretFile.empty()) {
    if (base::Error err = secret::readFile(secret::expandHome(SecretFile), &text)) {
      return base::Wrap("secret_file: ", err);
    }
    text = std::string(secret::trimSpace(text));
    // The message uses the option as written, so "~/pw" is not shown expanded.
    if (text.empty()) return base::Errorf("secret_file: {} is empty", SecretFile);
  } else {
    return base::Error();
  }
  *out = secret::Secret(std::move(text));
  return base::Error();
}

yaml::FieldTable SecretOptions::YamlFields() {
  return yaml::Fields({
      yaml::Field("secret_file", &SecretOptions::SecretFile),
      yaml::Field("secret_env", &SecretOptions::SecretEnv),
      yaml::Field("secret_keyring", &SecretOptions::SecretKeyring),
  });
}

}  // namespace sdk

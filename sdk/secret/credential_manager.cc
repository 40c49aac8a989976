/*
 * Converts what goes into and comes out of a credential read: the name to UTF-16 beforehand, then
 * the blob to text or the failure code to an error.
 */
#include "sdk/secret/credential_manager.h"

#include "base/format.h"
#include "sdk/secret/utf16.h"

namespace secret {

namespace {
constexpr uint32_t kErrorNotFound = 1168;
constexpr uint32_t kErrorNoSuchLogonSession = 1312;
}  // namespace

std::string decodeBlob(std::string_view blob) {
  if (blob.size() % 2 != 0 || blob.find('\0') == std::string_view::npos) {
    return std::string(blob);
  }
  std::u16string units;
  units.reserve(blob.size() / 2);
  // The size is even here, so i + 1 stays in range; bytes 68 00 69 00 give units 0x68 and 0x69,
  // "hi".
  for (size_t i = 0; i < blob.size(); i += 2) {
    // Where char is signed, 0xE9 would otherwise sign-extend and overwrite the high byte.
    auto low = static_cast<unsigned char>(blob[i]);
    auto high = static_cast<unsigned char>(blob[i + 1]);
    units.push_back(static_cast<char16_t>(low | (high << 8)));
  }
  return DecodeUTF16(units);
}

base::Error credError(uint32_t code, std::string_view system_message) {
  switch (code) {
    case kErrorNotFound: return ErrNotFound;
    case kErrorNoSuchLogonSession: return NoKeyring("the Credential Manager has no logon session");
    default: return base::Error::New(std::string(system_message));
  }
}

base::Error targetName(std::string_view name, std::u16string* out) {
  // Checked before the conversion, so a failure leaves *out untouched.
  if (name.find('\0') != std::string_view::npos) {
    return base::Errorf("the service name {} contains a NUL character", base::Quote(name));
  }
  *out = EncodeUTF16(name);
  return base::Error();
}

}  // namespace secret

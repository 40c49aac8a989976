// The environment on Windows, read through the wide API and converted to
// UTF-8.
#include "sdk/secret/env.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "sdk/secret/utf16.h"

namespace secret {

namespace {

std::wstring wide(const std::string& text) {
  std::u16string units = EncodeUTF16(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(const std::wstring& text) { return DecodeUTF16(std::u16string(text.begin(), text.end())); }

}  // namespace

bool lookupEnv(const std::string& name, std::string* value) {
  const std::wstring wname = wide(name);
  std::wstring buffer(256, L'\0');
  for (;;) {
    // An empty variable also answers 0; only the error code tells it from a
    // missing one.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      value->clear();
      return true;
    }
    // Too small: n is the room needed, the terminating NUL included.
    if (n >= buffer.size()) {
      buffer.resize(n);
      continue;
    }
    buffer.resize(n);
    *value = narrow(buffer);
    return true;
  }
}

std::string homeDir() {
  std::string home;
  lookupEnv("USERPROFILE", &home);
  return home;
}

}  // namespace secret

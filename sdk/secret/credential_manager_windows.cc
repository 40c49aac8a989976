// The Credential Manager on Windows: CredReadW and CredFree of advapi32.dll,
// which is loaded from the system directory on first use.
#include "sdk/secret/credential_manager.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wincred.h>

#include <memory>
#include <string>
#include <string_view>

#include "sdk/secret/utf16.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace secret {

namespace {

using CredReadWProc = BOOL(WINAPI*)(LPCWSTR target_name, DWORD type, DWORD flags, PCREDENTIALW* credential);
using CredFreeProc = VOID(WINAPI*)(PVOID buffer);

struct Advapi32 {
  CredReadWProc cred_read = nullptr;
  CredFreeProc cred_free = nullptr;
  DWORD load_error = ERROR_SUCCESS;  // why the functions are missing
};

// Going through void (*)() tells the compiler that the change of function
// type is intended.
template <typename Proc>
Proc procAddress(HMODULE module, const char* name) {
  return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const Advapi32& advapi32() {
  static const Advapi32 dll = [] {
    Advapi32 d;
    HMODULE module = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      d.load_error = GetLastError();
      return d;
    }
    d.cred_read = procAddress<CredReadWProc>(module, "CredReadW");
    d.cred_free = procAddress<CredFreeProc>(module, "CredFree");
    if (d.cred_read == nullptr || d.cred_free == nullptr) {
      d.load_error = GetLastError();
      d.cred_read = nullptr;
      d.cred_free = nullptr;
    }
    return d;
  }();
  return dll;
}

// The system's message for an error code, in English where the system has
// it, without the trailing line break.
std::string systemMessage(DWORD code) {
  constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t buffer[300];
  DWORD n = FormatMessageW(kFlags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, 300, nullptr);
  if (n == 0) n = FormatMessageW(kFlags, nullptr, code, 0, buffer, 300, nullptr);
  if (n == 0) return "winapi error #" + std::to_string(code);
  while (n > 0 && (buffer[n - 1] == L'\n' || buffer[n - 1] == L'\r')) --n;
  std::u16string units;
  units.reserve(n);
  for (DWORD i = 0; i < n; ++i) units.push_back(static_cast<char16_t>(buffer[i]));
  return DecodeUTF16(units);
}

base::Error windowsError(DWORD code) { return credError(code, systemMessage(code)); }

// Releases a credential record with CredFree.
struct CredentialFree {
  CredFreeProc cred_free;
  void operator()(CREDENTIALW* credential) const { cred_free(credential); }
};

}  // namespace

base::Error CredentialManager::Get(const std::string& service, const std::string& account, std::string* text) const {
  std::u16string target;
  if (base::Error err = targetName(service, &target)) return err;
  const Advapi32& dll = advapi32();
  if (dll.cred_read == nullptr) return windowsError(dll.load_error);

  // wchar_t is a UTF-16 unit on Windows.
  std::wstring wide_target(target.size(), L'\0');
  for (size_t i = 0; i < target.size(); ++i) wide_target[i] = static_cast<wchar_t>(target[i]);

  PCREDENTIALW raw = nullptr;
  if (!dll.cred_read(wide_target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
    return windowsError(GetLastError());
  }
  std::unique_ptr<CREDENTIALW, CredentialFree> credential(raw, CredentialFree{dll.cred_free});

  std::u16string user;
  if (credential->UserName != nullptr) {
    for (const wchar_t* p = credential->UserName; *p != L'\0'; ++p) {
      user.push_back(static_cast<char16_t>(*p));
    }
  }
  if (DecodeUTF16(user) != account) return ErrNotFound;

  std::string_view blob;
  if (credential->CredentialBlob != nullptr) {
    blob = std::string_view(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
  }
  *text = decodeBlob(blob);
  return base::Error();
}

}  // namespace secret

// Writes a generic credential of the Windows Credential Manager, for the
// end-to-end tests that read a password through secret_keyring:
//   credential_write SERVICE ACCOUNT < password
// The password comes on standard input (never on the command line, where
// other processes could read it), UTF-8, without its trailing line break,
// and is stored as UTF-16, as Windows stores typed passwords. Exit status 0
// when written; 1 with the system's error code on standard error otherwise.
#include <windows.h>
#include <wincred.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "sdk/secret/utf16.h"

namespace {

std::wstring wide(const std::string& text) {
  std::u16string units = secret::EncodeUTF16(text);
  return std::wstring(units.begin(), units.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: credential_write SERVICE ACCOUNT < password\n");
    return 2;
  }
  std::string password((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  std::wstring target = wide(argv[1]);
  std::wstring user = wide(argv[2]);
  std::u16string units = secret::EncodeUTF16(password);
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.UserName = user.data();
  cred.CredentialBlobSize = DWORD(units.size() * sizeof(char16_t));
  cred.CredentialBlob = reinterpret_cast<BYTE*>(units.data());
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!::CredWriteW(&cred, 0)) {
    std::fprintf(stderr, "CredWriteW failed: %lu\n", static_cast<unsigned long>(::GetLastError()));
    return 1;
  }
  return 0;
}

// The environment, the home directory and file paths on Windows, where all
// three are UTF-16: non-ASCII names and values, drive and UNC homes, and
// secret files in folders with non-ASCII names.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/secret/env.h"
#include "sdk/secret/files.h"
#include "sdk/secret/utf16.h"
#include "sdk/secret_options.h"

namespace secret {
namespace {

std::wstring wide(const std::string& text) {
  std::u16string units = EncodeUTF16(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(const std::wstring& text) { return DecodeUTF16(std::u16string(text.begin(), text.end())); }

// Sets a variable through the wide API for one scope (nullptr removes it)
// and restores it afterwards.
class scopedEnv {
 public:
  scopedEnv(const std::string& name, const wchar_t* value) : name_(wide(name)) {
    // 32768 units hold the longest value Windows allows with its terminating NUL. On success n
    // leaves the NUL out, so the saved text is exactly n units.
    wchar_t buffer[32768];
    DWORD n = ::GetEnvironmentVariableW(name_.c_str(), buffer, 32768);
    if (n > 0 && n < 32768) before_ = std::wstring(buffer, n);
    ::SetEnvironmentVariableW(name_.c_str(), value);
  }
  // A null value deletes the variable, which is how one that was missing before becomes missing
  // again.
  ~scopedEnv() { ::SetEnvironmentVariableW(name_.c_str(), before_ ? before_->c_str() : nullptr); }

 private:
  std::wstring name_;
  std::optional<std::wstring> before_;
};

// Reads the secret through the options and returns its plain text for comparison. The message of a
// failure goes to *error when that is given, and is empty after a success; without it a failed
// read shows only as a wrong text.
std::string readSecret(const sdk::SecretOptions& options, std::string* error = nullptr) {
  Secret secret;
  base::Error err = options.Read(&secret);
  if (error != nullptr) *error = err.Text();
  return secret.Reveal();
}

TEST(EnvWindowsTest, NonASCIINamesAndValues) {
  const std::string name = "TELDRIX_P\xc3\x84SSWORT";  // PÄSSWORT
  {
    scopedEnv env(name, L"  w\u00f6rt \U0001F511\r\n");
    std::string value;
    ASSERT_TRUE(lookupEnv(name, &value));
    // lookupEnv hands back the value with its white space; the option below trims it from both
    // ends.
    EXPECT_EQ(value, "  w\xc3\xb6rt \xf0\x9f\x94\x91\r\n");
    EXPECT_EQ(readSecret(sdk::SecretOptions{.SecretEnv = name}), "w\xc3\xb6rt \xf0\x9f\x94\x91");
  }
  {
    scopedEnv env(name, L"");
    // The preset text tells a value that was cleared from one that was left alone: a variable set
    // to nothing must clear it, a missing one must not touch it.
    std::string value = "untouched";
    EXPECT_TRUE(lookupEnv(name, &value));
    EXPECT_EQ(value, "");
    std::string error;
    readSecret(sdk::SecretOptions{.SecretEnv = name}, &error);
    EXPECT_EQ(error, "secret_env: " + name + " is empty");
  }
  {
    scopedEnv env(name, nullptr);
    std::string value = "untouched";
    EXPECT_FALSE(lookupEnv(name, &value));
    EXPECT_EQ(value, "untouched");
    std::string error;
    readSecret(sdk::SecretOptions{.SecretEnv = name}, &error);
    EXPECT_EQ(error, "secret_env: " + name + " is not set");
  }
}

TEST(EnvWindowsTest, TheHomeIsUSERPROFILEOnADriveOrAShare) {
  struct Case {
    const wchar_t* profile;
    std::string home, expanded;
  };
  // The share case guards the two leading separators, which path normalisation could fold into
  // one. In both cases the forward slashes of "~/kafka/pw" come out as backslashes, while
  // "~\kafka\pw" is not the shorthand and stays as written.
  const Case cases[] = {
      {L"C:\\Users\\Jos\u00e9", "C:\\Users\\Jos\xc3\xa9", "C:\\Users\\Jos\xc3\xa9\\kafka\\pw"},
      {L"\\\\fileserver\\home$\\Jos\u00e9", "\\\\fileserver\\home$\\Jos\xc3\xa9",
       "\\\\fileserver\\home$\\Jos\xc3\xa9\\kafka\\pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    scopedEnv profile("USERPROFILE", c.profile);
    EXPECT_EQ(homeDir(), c.home);
    EXPECT_EQ(expandHome("~/kafka/pw"), c.expanded);
    EXPECT_EQ(expandHome("~\\kafka\\pw"), "~\\kafka\\pw");
  }
  // The loop's own override has been undone by now. With no home known, the shorthand comes back
  // unchanged rather than becoming a path from the root.
  scopedEnv unset("USERPROFILE", nullptr);
  EXPECT_EQ(homeDir(), "");
  EXPECT_EQ(expandHome("~/kafka/pw"), "~/kafka/pw");
}

TEST(EnvWindowsTest, SecretFilesInFoldersWithNonASCIINames) {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  ASSERT_GT(n, 0u);
  // GetTempPathW ends its answer with a backslash, so the folder name is appended directly. It
  // mixes Latin and Cyrillic letters, which no single ANSI code page for Western or Cyrillic text
  // covers.
  const std::wstring dir = std::wstring(temp, n) + L"teldrix-t\u00ebst-\u043a\u043b\u044e\u0447";
  ::CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring file = dir + L"\\p\u00e4sswort.txt";
  // Binary mode keeps "\r\n" as written; text mode would turn it into "\r\r\n".
  std::FILE* out = ::_wfopen(file.c_str(), L"wb");
  ASSERT_NE(out, nullptr);
  std::fputs("hunter2\r\n", out);
  std::fclose(out);

  EXPECT_EQ(readSecret(sdk::SecretOptions{.SecretFile = narrow(file)}), "hunter2");
  {
    // The test folder stands in as the home, so the shorthand and the non-ASCII file name are
    // resolved together.
    scopedEnv profile("USERPROFILE", dir.c_str());
    EXPECT_EQ(readSecret(sdk::SecretOptions{.SecretFile = "~/p\xc3\xa4sswort.txt"}), "hunter2");
  }
  // A failure names the path as UTF-8.
  std::string missing = narrow(dir) + "\\n\xc3\xb6ne.txt";
  std::string error;
  readSecret(sdk::SecretOptions{.SecretFile = missing}, &error);
  EXPECT_EQ(error, "secret_file: open " + missing + ": No such file or directory");

  ::DeleteFileW(file.c_str());
  ::RemoveDirectoryW(dir.c_str());
}

}  // namespace
}  // namespace secret

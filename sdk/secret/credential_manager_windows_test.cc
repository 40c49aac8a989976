// The Credential Manager store against the real Credential Manager: the
// test writes generic credentials with CredWriteW and reads them back
// through secret_keyring, as the Kafka module's options do.
#include <windows.h>
#include <wincred.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/secret/credential_manager.h"
#include "sdk/secret/sources.h"
#include "sdk/secret/store.h"
#include "sdk/secret/utf16.h"
#include "sdk/secret_options.h"

namespace secret {
namespace {

// wchar_t is 16 bits wide on Windows, so the units copy over one to one, surrogate pairs included.
std::wstring wide(const std::string& text) {
  std::u16string units = EncodeUTF16(text);
  return std::wstring(units.begin(), units.end());
}

// The blob of a password stored as Windows stores typed passwords: UTF-16
// units, low byte first.
std::string utf16Blob(const std::u16string& units) {
  std::string blob;
  for (char16_t u : units) {
    // U+1F511 is the pair D83D DD11 and gives the bytes 3d d8 11 dd; an ASCII letter such as 'h'
    // gives 68 00, and that zero byte is what marks the blob as UTF-16 for decodeBlob. No
    // terminator is added.
    blob.push_back(char(u & 0xFF));
    blob.push_back(char(u >> 8));
  }
  return blob;
}

// A generic credential written for one test and deleted after it.
class storedCredential {
 public:
  // A failed write does not stop the constructor; it is kept for written() and error(), so a test
  // must assert written() before it relies on the credential. The user name and the blob need to
  // live only until CredWriteW returns, while the target name is a member because the destructor
  // needs it again.
  storedCredential(const std::string& service, const std::string& account, const std::string& blob)
      : target_(wide(service)) {
    std::wstring user = wide(account);
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target_.data();
    cred.UserName = user.data();
    cred.CredentialBlobSize = DWORD(blob.size());
    // The field is a pointer to non-const bytes although CredWriteW only reads them, hence the
    // const_cast. The size above counts bytes, not UTF-16 units.
    cred.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()));
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    written_ = ::CredWriteW(&cred, 0);
    // The error code is fetched right after the call, before another API call can overwrite it.
    error_ = written_ ? 0 : ::GetLastError();
  }
  ~storedCredential() {
    // Deletes only what this object wrote; after a failed write an entry of the same name is left
    // alone.
    if (written_) ::CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0);
  }
  bool written() const { return written_; }
  DWORD error() const { return error_; }

 private:
  std::wstring target_;
  bool written_ = false;
  DWORD error_ = 0;
};

// Swaps the process-wide store out for each test and puts the earlier one back afterwards, so a
// store set by other tests in the same process neither serves these lookups nor is lost.
class CredentialManagerWindowsTest : public ::testing::Test {
 protected:
  // The process-wide store as a lookup finds it: the Credential Manager,
  // made on first use.
  void SetUp() override { before_ = ReplaceStore(nullptr); }
  void TearDown() override { ReplaceStore(before_); }

 private:
  std::shared_ptr<const Store> before_;
};

TEST_F(CredentialManagerWindowsTest, RoundTripThroughSecretKeyring) {
  struct Case {
    const char* what;
    std::string service, account, blob;
    std::string looked_up;  // what Lookup answers
    std::string read;       // what the secret_keyring option reads, trimmed
  };
  // Lookup answers the decoded text as it stands, while the option also trims it, which is why the
  // white space case has two different results. The slash case joins to
  // "teldrix-test-team/team/acct" and must split at the first slash, giving the account
  // "team/acct".
  const Case cases[] = {
      {"UTF-16", "teldrix-test-kafka", "monitor", utf16Blob(u"hunter2"), "hunter2", "hunter2"},
      {"UTF-8 bytes, no zero byte", "teldrix-test-utf8", "monitor", "s3cr3t-\xc3\xbc", "s3cr3t-\xc3\xbc",
       "s3cr3t-\xc3\xbc"},
      {"non-ASCII service, account and password",
       "teldrix-t\xc3\xab"
       "st-\xe3\x82\xab\xe3\x83\x95\xe3\x82\xab",
       "m\xc3\xb6nitor", utf16Blob(u"p\u00e4ssw\u00f6rd \U0001F511"), "p\xc3\xa4ssw\xc3\xb6rd \xf0\x9f\x94\x91",
       "p\xc3\xa4ssw\xc3\xb6rd \xf0\x9f\x94\x91"},
      {"unpaired surrogate", "teldrix-test-surrogate", "monitor", utf16Blob(std::u16string{u'p', u'w', 0xD800, u'x'}),
       "pw\xef\xbf\xbdx", "pw\xef\xbf\xbdx"},
      {"white space around it", "teldrix-test-blank", "monitor", utf16Blob(u"  hunter2\r\n"), "  hunter2\r\n",
       "hunter2"},
      {"account with a slash", "teldrix-test-team", "team/acct", utf16Blob(u"pw"), "pw", "pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives for one pass of the loop, so the credential is deleted before the next case, also when
    // an ASSERT leaves the test early.
    storedCredential stored(c.service, c.account, c.blob);
    ASSERT_TRUE(stored.written()) << "CredWriteW failed: " << stored.error();
    std::string text;
    base::Error err = Lookup(c.service + "/" + c.account, &text);
    ASSERT_TRUE(err.ok()) << err;
    EXPECT_EQ(text, c.looked_up);
    sdk::SecretOptions options{.SecretKeyring = c.service + "/" + c.account};
    Secret secret;
    err = options.Read(&secret);
    ASSERT_TRUE(err.ok()) << err;
    EXPECT_EQ(secret.Reveal(), c.read);
  }
}

// A credential is found by its target name alone and its user name is compared afterwards. Both a
// missing target and a wrong user must therefore end in the same ErrNotFound, which Lookup and the
// option turn into a message naming the service and account asked for.
TEST_F(CredentialManagerWindowsTest, MissingOrStoredUnderAnotherUserName) {
  std::string text;
  base::Error err = CredentialManager().Get("teldrix-test-missing", "monitor", &text);
  EXPECT_TRUE(base::Is(err, ErrNotFound)) << err;
  EXPECT_EQ(Lookup("teldrix-test-missing/monitor", &text).Text(),
            "secret_keyring: nothing is stored for service \"teldrix-test-missing\", account \"monitor\"");

  storedCredential stored("teldrix-test-other-user", "monitor", utf16Blob(u"pw"));
  ASSERT_TRUE(stored.written()) << stored.error();
  // The user name is compared exactly, case and all.
  for (const char* account : {"other", "Monitor"}) {
    err = CredentialManager().Get("teldrix-test-other-user", account, &text);
    EXPECT_TRUE(base::Is(err, ErrNotFound)) << account << ": " << err;
  }
  sdk::SecretOptions options{.SecretKeyring = "teldrix-test-other-user/other"};
  Secret secret;
  EXPECT_EQ(options.Read(&secret).Text(),
            "secret_keyring: nothing is stored for service \"teldrix-test-other-user\", account \"other\"");
}

TEST_F(CredentialManagerWindowsTest, ABlankCredentialIsEmpty) {
  // The blob holds four characters, so the lookup itself succeeds; trimming leaves nothing, and
  // the option reports that as an error instead of handing out an empty password.
  storedCredential stored("teldrix-test-empty", "monitor", utf16Blob(u" \t\r\n"));
  ASSERT_TRUE(stored.written()) << stored.error();
  sdk::SecretOptions options{.SecretKeyring = "teldrix-test-empty/monitor"};
  Secret secret;
  EXPECT_EQ(options.Read(&secret).Text(), "secret_keyring: teldrix-test-empty/monitor is empty");
}

}  // namespace
}  // namespace secret

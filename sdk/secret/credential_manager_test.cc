/*
 * Checks the parts of a credential lookup that need no Windows: guessing a blob's encoding,
 * turning Windows error codes into errors, refusing a service name with a NUL, and the UTF-16
 * conversions beneath them. Each is called directly on hand-made input, so no keyring is touched.
 * Where Windows is not, a last test asks CredentialManager itself and expects ErrNoKeyring.
 */
#include "sdk/secret/credential_manager.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/secret/store.h"
#include "sdk/secret/utf16.h"

namespace secret {
namespace {

using ::testing::HasSubstr;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

TEST(DecodeBlobTest, TextAndUTF16) {
  struct Case {
    const char* name;
    std::string blob;
    std::string want;
  };
  // The encoding is told from the bytes alone: an even length with a zero byte somewhere reads as
  // UTF-16, low byte first, and other blobs come back byte for byte. So 3d d8 11 dd by itself
  // stays four raw bytes, while the same surrogate pair after 'a', 0 becomes U+1F511.
  const Case cases[] = {
      {"UTF-16 ASCII", Bytes({'p', 0, 'w', 0, '1', 0}), "pw1"},
      {"UTF-8 bytes", "pw1", "pw1"},
      {"UTF-8 beyond ASCII", "p\xc3\xa4ss", "p\xc3\xa4ss"},
      {"UTF-16 beyond ASCII", Bytes({'p', 0, 0xe4, 0, 's', 0}), "p\xc3\xa4s"},
      {"UTF-16 surrogate pair", Bytes({'a', 0, 0x3d, 0xd8, 0x11, 0xdd}), "a\xf0\x9f\x94\x91"},
      {"no zero byte, even if it looks like UTF-16", Bytes({0x3d, 0xd8, 0x11, 0xdd}), Bytes({0x3d, 0xd8, 0x11, 0xdd})},
      {"UTF-16 lone surrogate", Bytes({0x3d, 0xd8, 'a', 0}),
       "\xef\xbf\xbd"
       "a"},
      {"odd length with a zero byte", Bytes({'a', 0, 'b'}), Bytes({'a', 0, 'b'})},
      {"even length without a zero byte", "abcd", "abcd"},
      {"UTF-16 with its terminator kept", Bytes({'a', 0, 0, 0}), Bytes({'a', 0})},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeBlob(c.blob), c.want);
  }
}

TEST(CredErrorTest, MapsWindowsCodes) {
  EXPECT_EQ(credError(1168, "Element not found."), ErrNotFound);
  base::Error no_session = credError(1312, "A specified logon session does not exist.");
  EXPECT_TRUE(base::Is(no_session, ErrNoKeyring));
  EXPECT_EQ(no_session.Text(), "no keyring: the Credential Manager has no logon session");
  base::Error other = credError(5, "Access is denied.");
  EXPECT_EQ(other.Text(), "Access is denied.");
  EXPECT_FALSE(base::Is(other, ErrNotFound));
  EXPECT_FALSE(base::Is(other, ErrNoKeyring));
}

TEST(TargetNameTest, RefusesNul) {
  std::u16string name;
  ASSERT_TRUE(targetName("kafka", &name).ok());
  EXPECT_EQ(name, u"kafka");
  // The length 6 is passed because a bare literal would end at the NUL and test only "ka".
  base::Error err = targetName(std::string("ka\0fka", 6), &name);
  EXPECT_THAT(err.Text(), HasSubstr("contains a NUL character"));
}

TEST(UTF16Test, RoundTrip) {
  for (const char* text : {"", "abc",
                           "gr\xc3\xb6\xc3\x9f"
                           "e",
                           "\xf0\x9f\x94\x91 key"}) {
    EXPECT_EQ(DecodeUTF16(EncodeUTF16(text)), text);
  }
  EXPECT_EQ(EncodeUTF16("\xf0\x9f\x94\x91"), u"\U0001F511");
  // A byte that cannot occur in UTF-8 becomes one U+FFFD, so such text does not survive the round
  // trip.
  EXPECT_EQ(EncodeUTF16("a\xff"), u"a\uFFFD");
}

#ifndef _WIN32
TEST(CredentialManagerTest, SaysThereIsNoKeyringHere) {
  std::string text;
  base::Error err = CredentialManager().Get("kafka", "monitor", &text);
  EXPECT_TRUE(base::Is(err, ErrNoKeyring));
  EXPECT_EQ(err.Text(), "no keyring: the Windows Credential Manager exists only on Windows");
}
#endif

}  // namespace
}  // namespace secret

#include "sdk/secret/files.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace secret {
namespace {

using ::testing::StartsWith;

TEST(ExpandHomeTest, ReplacesOnlyTildeSlash) {
  struct Case {
    const char* path;
    const char* home;
    bool windows;
    const char* want;
  };
  const Case cases[] = {
      {"~/pw", "/home/me", false, "/home/me/pw"},
      {"~/", "/home/me", false, "/home/me"},
      {"~/a/./b/../pw", "/home/me/", false, "/home/me/a/pw"},
      {"~//pw", "/home/me", false, "/home/me/pw"},
      {"~/../../../etc/pw", "/home/me", false, "/etc/pw"},
      {"~", "/home/me", false, "~"},
      {"~\\pw", "/home/me", false, "~\\pw"},
      {"~other/pw", "/home/me", false, "~other/pw"},
      {"/etc/pw", "/home/me", false, "/etc/pw"},
      {"pw", "/home/me", false, "pw"},
      {"~/pw", "", false, "~/pw"},
      {"~/kafka/pw", "C:\\Users\\me", true, "C:\\Users\\me\\kafka\\pw"},
      {"~/../shared/pw", "C:\\Users\\me", true, "C:\\Users\\shared\\pw"},
      {"~\\pw", "C:\\Users\\me", true, "~\\pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(expandHomeWith(c.path, c.home, c.windows), c.want);
  }
}

TEST(ReadFileTest, ReadsWholeFile) {
  std::string path = ::testing::TempDir() + "/read_file_test";
  std::string content("line one\r\nline two\0 and more", 28);
  std::ofstream(path, std::ios::binary) << content;
  std::string got;
  ASSERT_TRUE(readFile(path, &got).ok());
  EXPECT_EQ(got, content);
  std::remove(path.c_str());
}

TEST(ReadFileTest, ErrorsNameOperationAndPath) {
  std::string got;
  EXPECT_EQ(readFile("/nonexistent/pw", &got).Text(),
            "open /nonexistent/pw: No such file or directory");
  EXPECT_THAT(readFile(::testing::TempDir(), &got).Text(),
              StartsWith("read " + ::testing::TempDir() + ": "));
}

TEST(TrimSpaceTest, UnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"pw\n", "pw"},
      {"pw\r\n", "pw"},
      {" \t\v\f pw \r\n", "pw"},
      {"p w", "p w"},
      {"\xc2\xa0pw\xc2\x85", "pw"},                   // U+00A0, U+0085
      {"\xe3\x80\x80pw\xe2\x80\xa8", "pw"},           // U+3000, U+2028
      {"\xe2\x80\x8apw\xe2\x80\xaf", "pw"},           // U+200A, U+202F
      {"\xe2\x80\x8bpw", "\xe2\x80\x8bpw"},           // U+200B is not white space
      {"\xef\xbb\xbfpw", "\xef\xbb\xbfpw"},           // the byte-order mark stays
      {std::string("pw\0", 3), std::string("pw\0", 3)},  // NUL stays
      {"\xffpw\xff", "\xffpw\xff"},                   // invalid bytes stay
      {" \n\t", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trimSpace(c.text), c.want);
  }
}

}  // namespace
}  // namespace secret

/*
 * Checks the steps between a configured path and a usable secret: expanding "~/", reading the file
 * whole and trimming white space. Expansion is tested mostly with the home given as an argument,
 * so it does not depend on who runs the test; the environment tests change real variables and are
 * built only where setenv exists. The file tests use the temporary directory and compare error
 * texts as well as content.
 */
#include "sdk/secret/files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/secret/env.h"

namespace secret {
namespace {

using ::testing::StartsWith;

// The home and the rest are joined first and cleaned afterwards, so ".." may climb out of the
// home: "/home/me/../../../etc/pw" reaches the root after two steps, the third stays there, and
// "/etc/pw" is left. A relative home works the same way: "me/.." becomes ".".
TEST(ExpandHomeTest, ReplacesOnlyTildeSlash) {
  struct Case {
    const char* path;
    const char* home;
    const char* want;
  };
  // The platform's own path rules apply, so each platform has its cases.
  const Case cases[] = {
#ifdef _WIN32
      {"~/kafka/pw", "C:\\Users\\me", "C:\\Users\\me\\kafka\\pw"},
      {"~/../shared/pw", "C:\\Users\\me", "C:\\Users\\shared\\pw"},
      {"~\\pw", "C:\\Users\\me", "~\\pw"},
      {"~/pw", "\\\\server\\share\\me", "\\\\server\\share\\me\\pw"},
      {"~/pw", "C:\\Users\\Jos\xc3\xa9", "C:\\Users\\Jos\xc3\xa9\\pw"},
#else
      {"~/pw", "/home/me", "/home/me/pw"},
      {"~/", "/home/me", "/home/me"},
      {"~/", "/", "/"},
      {"~/a/./b/../pw", "/home/me/", "/home/me/a/pw"},
      {"~//pw", "/home/me", "/home/me/pw"},
      {"~/../../../etc/pw", "/home/me", "/etc/pw"},
      {"~/..", "me", "."},
      {"~/../..", "me", ".."},
      {"~/pw", "/home/Jos\xc3\xa9", "/home/Jos\xc3\xa9/pw"},
      {"~", "/home/me", "~"},
      {"~\\pw", "/home/me", "~\\pw"},
      {"~other/pw", "/home/me", "~other/pw"},
      {"/etc/pw", "/home/me", "/etc/pw"},
      {"pw", "/home/me", "pw"},
#endif
      {"~/pw", "", "~/pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(expandHomeWith(c.path, c.home), c.want);
  }
}

#ifndef _WIN32  // setenv and unsetenv are POSIX's
TEST(EnvTest, SetEmptyAndMissingVariables) {
  const std::string name = "TELDRIX_ENV_TEST";
  const std::string text = "p\xc3\xa4ss w\xc3\xb6rd";
  ::setenv(name.c_str(), text.c_str(), 1);
  // Preset so that the checks can tell a cleared value from an untouched one.
  std::string value = "untouched";
  EXPECT_TRUE(lookupEnv(name, &value));
  EXPECT_EQ(value, text);
  ::setenv(name.c_str(), "", 1);
  EXPECT_TRUE(lookupEnv(name, &value));
  EXPECT_EQ(value, "");
  ::unsetenv(name.c_str());
  value = "untouched";
  EXPECT_FALSE(lookupEnv(name, &value));
  EXPECT_EQ(value, "untouched");
}

TEST(EnvTest, HomeDirectoryAndTheShorthand) {
  const char* saved = std::getenv("HOME");
  // Copied before setenv runs, since the pointer from getenv may no longer hold the old text after
  // the variable is changed.
  const std::string restore = saved ? saved : "";
  ::setenv("HOME", "/home/Jos\xc3\xa9", 1);
  EXPECT_EQ(homeDir(), "/home/Jos\xc3\xa9");
  EXPECT_EQ(expandHome("~/pw"), "/home/Jos\xc3\xa9/pw");
  ::unsetenv("HOME");
  EXPECT_EQ(homeDir(), "");
  EXPECT_EQ(expandHome("~/pw"), "~/pw");
  if (saved) ::setenv("HOME", restore.c_str(), 1);
}
#endif

TEST(ReadFileTest, ReadsWholeFile) {
  std::string path = ::testing::TempDir() + "/read_file_test";
  // The length is given so that the NUL and what follows it are kept: 10 characters with the line
  // break, 8 more, the NUL and the last 9 make 28.
  std::string content("line one\r\nline two\0 and more", 28);
  // The temporary stream closes at the end of this statement, so the bytes are on file before
  // readFile opens it.
  std::ofstream(path, std::ios::binary) << content;
  std::string got;
  ASSERT_TRUE(readFile(path, &got).ok());
  EXPECT_EQ(got, content);
  std::remove(path.c_str());
}

TEST(ReadFileTest, ErrorsNameOperationAndPath) {
  std::string got;
  EXPECT_EQ(readFile("/nonexistent/pw", &got).Text(), "open /nonexistent/pw: No such file or directory");
#ifdef _WIN32
  // Windows refuses to open a folder as a file at all.
  EXPECT_EQ(readFile(::testing::TempDir(), &got).Text(), "open " + ::testing::TempDir() + ": Permission denied");
#else
  // Here a directory opens for reading and fails only at the first read, so the message begins
  // with "read". The system's reason is left unchecked.
  EXPECT_THAT(readFile(::testing::TempDir(), &got).Text(), StartsWith("read " + ::testing::TempDir() + ": "));
#endif
}

TEST(TrimSpaceTest, UnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Trimming goes by whole code points, so a space of two or three bytes is removed as a unit. It
  // stops at the first character that is not white space from either end, which keeps the blank
  // inside "p w".
  const Case cases[] = {
      {"pw\n", "pw"},
      {"pw\r\n", "pw"},
      {" \t\v\f pw \r\n", "pw"},
      {"p w", "p w"},
      {"\xc2\xa0pw\xc2\x85", "pw"},                      // U+00A0, U+0085
      {"\xe3\x80\x80pw\xe2\x80\xa8", "pw"},              // U+3000, U+2028
      {"\xe2\x80\x8apw\xe2\x80\xaf", "pw"},              // U+200A, U+202F
      {"\xe2\x80\x8bpw", "\xe2\x80\x8bpw"},              // U+200B is not white space
      {"\xef\xbb\xbfpw", "\xef\xbb\xbfpw"},              // the byte-order mark stays
      {std::string("pw\0", 3), std::string("pw\0", 3)},  // NUL stays
      {"\xffpw\xff", "\xffpw\xff"},                      // invalid bytes stay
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

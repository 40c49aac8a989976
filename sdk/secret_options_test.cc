/*
 * Tests SecretOptions from YAML keys to the revealed text, with real files, environment variables
 * and a replaced credential store. ReadSecret runs Read and reveals the result, so most tests
 * compare plain strings and error texts. The environment and the current store belong to the whole
 * process, so ScopedEnv and the keyring test put back what they found. The last test decodes a
 * module's options to show the inlined keys beside its own.
 */
#include "sdk/secret_options.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "sdk/module/config.h"
#include "sdk/secret/store.h"
#include "yaml/parse.h"

namespace sdk {
namespace {

using ::testing::ElementsAre;

#ifdef _WIN32
// The process's own environment, which the secret sources read through the
// wide API (the C runtime's _putenv_s could not set an empty value).
int setenv(const char* name, const char* value, int) { return ::SetEnvironmentVariableA(name, value) ? 0 : -1; }
// A null value makes the Windows call delete the variable, which differs from setting it to an
// empty string.
int unsetenv(const char* name) { return ::SetEnvironmentVariableA(name, nullptr) ? 0 : -1; }
const char kHomeVariable[] = "USERPROFILE";
#else
const char kHomeVariable[] = "HOME";
#endif

// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied at once, because the storage that getenv points to may change when
    // the variable is set.
    if (const char* before = std::getenv(name)) before_ = before;
    // A null value asks for the variable to be absent during the scope.
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // The optional tells a variable that was unset from one that was empty, so each returns to its
    // own state.
    if (before_) {
      setenv(name_.c_str(), before_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> before_;
};

std::string WriteFile(const std::string& name, const std::string& content) {
  std::string path = ::testing::TempDir() + "/" + name;
  // Binary mode keeps "\r\n" and "\n" as given on every platform. The temporary stream closes at
  // the end of the statement, so the content is on file before the path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// The text is filled in on failure too, from whatever Read left in the Secret.
base::Error ReadSecret(const SecretOptions& options, std::string* text) {
  secret::Secret s;
  base::Error err = options.Read(&s);
  *text = s.Reveal();
  return err;
}

TEST(SecretOptionsTest, NothingNamed) {
  SecretOptions none;
  EXPECT_FALSE(none.Set());
  EXPECT_TRUE(none.Validate().ok());
  // Starting with a filled Secret shows that Read clears its output even when no source is named.
  secret::Secret s("left over");
  ASSERT_TRUE(none.Read(&s).ok());
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.Reveal(), "");
}

TEST(SecretOptionsTest, TwoSourcesAreRefusedEverywhere) {
  SecretOptions two{.SecretFile = "~/pw", .SecretEnv = "PW"};
  EXPECT_TRUE(two.Set());
  const char* want = "set only one of secret_file, secret_env or secret_keyring";
  EXPECT_EQ(two.Validate().Text(), want);
  std::string text;
  // Read makes the check itself, so a caller that skips Validate gets the same refusal.
  EXPECT_EQ(ReadSecret(two, &text).Text(), want);
}

TEST(SecretOptionsTest, FileContentIsTrimmed) {
  struct Case {
    std::string content;
    std::string want;
  };
  // Only the ends are trimmed: the blank inside "hunter 2" stays, and so does a leading byte order
  // mark, which does not count as white space.
  const Case cases[] = {
      {"hunter2\n", "hunter2"},
      {"hunter2\r\n", "hunter2"},
      {"  hunter 2\t\n\n", "hunter 2"},
      {"\xef\xbb\xbfhunter2", "\xef\xbb\xbfhunter2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    SecretOptions options{.SecretFile = WriteFile("secret_options_pw", c.content)};
    std::string text;
    base::Error err = ReadSecret(options, &text);
    ASSERT_TRUE(err.ok()) << err;
    EXPECT_EQ(text, c.want);
  }
}

TEST(SecretOptionsTest, FileFailures) {
  // The file exists but holds only white space, so reading succeeds and the emptiness check after
  // trimming reports it.
  std::string blank = WriteFile("secret_options_blank", " \r\n\t\n");
  std::string text;
  EXPECT_EQ(ReadSecret(SecretOptions{.SecretFile = blank}, &text).Text(), "secret_file: " + blank + " is empty");
  EXPECT_EQ(ReadSecret(SecretOptions{.SecretFile = "/nonexistent/pw"}, &text).Text(),
            "secret_file: open /nonexistent/pw: No such file or directory");
}

TEST(SecretOptionsTest, TildeSlashIsTheHomeDirectory) {
  // Pointing the home variable at the test directory lets "~/" resolve to files this test writes.
  ScopedEnv home(kHomeVariable, ::testing::TempDir().c_str());
  WriteFile("secret_options_home_pw", "from home\n");
  std::string text;
  base::Error err = ReadSecret(SecretOptions{.SecretFile = "~/secret_options_home_pw"}, &text);
  ASSERT_TRUE(err.ok()) << err;
  EXPECT_EQ(text, "from home");

  // The message shows the option as written, not the expanded path.
  WriteFile("secret_options_home_blank", "\n");
  EXPECT_EQ(ReadSecret(SecretOptions{.SecretFile = "~/secret_options_home_blank"}, &text).Text(),
            "secret_file: ~/secret_options_home_blank is empty");
  // A tilde followed by a user name is a path like any other.
  EXPECT_EQ(ReadSecret(SecretOptions{.SecretFile = "~nobody/pw"}, &text).Text(),
            "secret_file: open ~nobody/pw: No such file or directory");
}

TEST(SecretOptionsTest, EnvironmentVariable) {
  const char* name = "TELDRIX_SECRET_OPTIONS_TEST";
  std::string text;
  SecretOptions options{.SecretEnv = name};
  {
    ScopedEnv env(name, nullptr);
    EXPECT_EQ(ReadSecret(options, &text).Text(), "secret_env: TELDRIX_SECRET_OPTIONS_TEST is not set");
  }
  // An empty value and one of blanks alone both count as empty, not as unset.
  for (const char* blank : {"", "  \t"}) {
    ScopedEnv env(name, blank);
    EXPECT_EQ(ReadSecret(options, &text).Text(), "secret_env: TELDRIX_SECRET_OPTIONS_TEST is empty");
  }
  {
    ScopedEnv env(name, " hunter2\n");
    ASSERT_TRUE(ReadSecret(options, &text).ok());
    EXPECT_EQ(text, "hunter2");
  }
}

// Holds one text under "svc" and "acct" and answers ErrNotFound for any other pair.
class TableStore : public secret::Store {
 public:
  explicit TableStore(std::string text) : text_(std::move(text)) {}
  base::Error Get(const std::string& service, const std::string& account, std::string* text) const override {
    if (service != "svc" || account != "acct") return secret::ErrNotFound;
    *text = text_;
    return base::Error();
  }

 private:
  std::string text_;
};

TEST(SecretOptionsTest, Keyring) {
  // The stored text has white space at both ends, so the next check shows that Read trims keyring
  // text as it does files.
  std::shared_ptr<const secret::Store> before = secret::ReplaceStore(std::make_shared<TableStore>("\thunter2 \r\n"));
  std::string text;
  ASSERT_TRUE(ReadSecret(SecretOptions{.SecretKeyring = "svc/acct"}, &text).ok());
  EXPECT_EQ(text, "hunter2");
  EXPECT_EQ(ReadSecret(SecretOptions{.SecretKeyring = "svc/other"}, &text).Text(),
            "secret_keyring: nothing is stored for service \"svc\", account \"other\"");
  EXPECT_EQ(ReadSecret(SecretOptions{.SecretKeyring = "svc"}, &text).Text(),
            "secret_keyring: svc is not <service>/<account>");

  // The entry is found but trims to nothing, so the error comes from Read, not from Lookup, and
  // names the reference.
  secret::ReplaceStore(std::make_shared<TableStore>(" \n"));
  EXPECT_EQ(ReadSecret(SecretOptions{.SecretKeyring = "svc/acct"}, &text).Text(), "secret_keyring: svc/acct is empty");
  secret::ReplaceStore(before);
}

// A module's options with the secret keys inlined.
struct ModuleOptions {
  std::string username;
  SecretOptions secret;
  static yaml::FieldTable YamlFields() {
    return yaml::Fields({
        yaml::Field("username", &ModuleOptions::username),
        yaml::Inline(&ModuleOptions::secret),
    });
  }
};

module::Config WithOptions(std::string_view text) {
  yaml::Node doc;
  EXPECT_TRUE(yaml::Parse(text, &doc).ok());
  module::Config config;
  // The parsed document node wraps the content; its first child is the mapping that holds the
  // options.
  config.Options = doc.content[0];
  return config;
}

TEST(SecretOptionsTest, KeysStandBesideTheModulesOwn) {
  ModuleOptions o;
  base::Error err = WithOptions("username: monitor\nsecret_keyring: kafka/monitor\n").Decode(&o);
  ASSERT_TRUE(err.ok()) << err;
  EXPECT_EQ(o.username, "monitor");
  EXPECT_EQ(o.secret.SecretKeyring, "kafka/monitor");
  // The keys come back in alphabetical order, although username is declared first, and ElementsAre
  // checks that order.
  EXPECT_THAT(yaml::TypeOf<ModuleOptions>().fields().Keys(),
              ElementsAre("secret_env", "secret_file", "secret_keyring", "username"));
  EXPECT_EQ(WithOptions("\nsecret: hunter2\n").Decode(&o).Text(),
            "line 2: unknown option \"secret\" (want secret_env, secret_file, secret_keyring, "
            "username)");
}

}  // namespace
}  // namespace sdk

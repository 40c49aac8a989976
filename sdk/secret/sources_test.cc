/*
 * Tests reference parsing, the rule of at most one source, and the wording of lookup errors. The
 * lookup tests put a FakeStore behind current() through ReplaceStore, so Lookup runs its real path
 * against known entries or a fixed failure. That store is shared by the whole process, so the
 * LookupTest fixture puts the earlier one back after each test.
 */
#include "sdk/secret/sources.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/secret/store.h"

namespace secret {
namespace {

// Only the first slash separates, so "svc/team/acct" gives the account "team/acct".
TEST(ParseRefTest, SplitsAtTheFirstSlash) {
  std::string service, account;
  ASSERT_TRUE(ParseRef("kafka/monitor", &service, &account).ok());
  EXPECT_EQ(service, "kafka");
  EXPECT_EQ(account, "monitor");
  ASSERT_TRUE(ParseRef("svc/team/acct", &service, &account).ok());
  EXPECT_EQ(service, "svc");
  EXPECT_EQ(account, "team/acct");
}

TEST(ParseRefTest, RefusesMalformedReferences) {
  for (const char* ref :
       {"kafka", "kafka/", "/monitor", " kafka/monitor", "kafka/monitor ", "kafka/monitor\n", "/", ""}) {
    SCOPED_TRACE(ref);
    std::string service, account;
    // The message repeats the reference unchanged, including its blanks or newline.
    EXPECT_EQ(ParseRef(ref, &service, &account).Text(), std::string(ref) + " is not <service>/<account>");
  }
}

TEST(CheckSourcesTest, AtMostOneValidSource) {
  struct Case {
    const char* file;
    const char* env;
    const char* keyring;
    bool named;
    const char* error;
  };
  const Case cases[] = {
      {"", "", "", false, ""},
      {"~/pw", "", "", true, ""},
      {"", "PW", "", true, ""},
      {"", "", "kafka/monitor", true, ""},
      {"~/pw", "PW", "", false, "set only one of secret_file, secret_env or secret_keyring"},
      {"~/pw", "PW", "k/m", false, "set only one of secret_file, secret_env or secret_keyring"},
      {"", "PW", "nonsense", false, "set only one of secret_file, secret_env or secret_keyring"},
      {"", "", "nonsense", false, "secret_keyring: nonsense is not <service>/<account>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << "|" << c.env << "|" << c.keyring);
    // Starting from the opposite of the expected value exposes a CheckSources that succeeds
    // without writing its result.
    bool named = !c.named;
    base::Error err = CheckSources(c.file, c.env, c.keyring, &named);
    EXPECT_EQ(err.Text(), c.error);
    // After an error only the message is compared; the named column does not count for those rows.
    if (err.ok()) {
      EXPECT_EQ(named, c.named);
    }
  }
}

// A store that answers from a table, or with one fixed error.
class FakeStore : public Store {
 public:
  explicit FakeStore(std::map<std::pair<std::string, std::string>, std::string> entries,
                     base::Error failure = base::Error())
      : entries_(std::move(entries)), failure_(std::move(failure)) {}

  base::Error Get(const std::string& service, const std::string& account, std::string* text) const override {
    // A fixed failure wins over the table, so the entries matter only when no failure was given.
    if (failure_) return failure_;
    auto it = entries_.find({service, account});
    if (it == entries_.end()) return ErrNotFound;
    *text = it->second;
    return base::Error();
  }

 private:
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  base::Error failure_;
};

// Puts a store in place for one test and restores the one before.
class LookupTest : public ::testing::Test {
 protected:
  void Use(std::shared_ptr<const Store> store) {
    std::shared_ptr<const Store> before = ReplaceStore(std::move(store));
    // Only the first call saves the earlier store. A test that calls Use three times would
    // otherwise restore one of its own fakes.
    if (!replaced_) saved_ = std::move(before);
    replaced_ = true;
  }
  void TearDown() override {
    // The flag is needed because saved_ may rightly be null, when no store had been made before
    // the test. Passing null back restores that state.
    if (replaced_) ReplaceStore(saved_);
  }

 private:
  bool replaced_ = false;
  std::shared_ptr<const Store> saved_;
};

TEST_F(LookupTest, ReturnsTheStoredText) {
  Use(std::make_shared<FakeStore>(
      std::map<std::pair<std::string, std::string>, std::string>{{{"svc", "team/acct"}, "pw"}}));
  std::string text;
  ASSERT_TRUE(Lookup("svc/team/acct", &text).ok());
  EXPECT_EQ(text, "pw");
}

TEST_F(LookupTest, WordsFailuresForTheUser) {
  std::string text;
  // The service matches but the account does not, so the result shows that both parts form the
  // key.
  Use(std::make_shared<FakeStore>(
      std::map<std::pair<std::string, std::string>, std::string>{{{"svc", "someone-else"}, "pw"}}));
  base::Error err = Lookup("svc/acct", &text);
  EXPECT_EQ(err.Text(), "secret_keyring: nothing is stored for service \"svc\", account \"acct\"");
  EXPECT_TRUE(base::Is(err, ErrNotFound));

  // NoKeyring builds "no keyring: " plus the reason, and Lookup adds the key in front and the
  // advice behind.
  Use(std::make_shared<FakeStore>(std::map<std::pair<std::string, std::string>, std::string>{},
                                  NoKeyring("the Credential Manager has no logon session")));
  err = Lookup("svc/acct", &text);
  EXPECT_EQ(err.Text(),
            "secret_keyring: no keyring: the Credential Manager has no logon session; use "
            "secret_file or secret_env instead");
  EXPECT_TRUE(base::Is(err, ErrNoKeyring));

  base::Error denied = base::Error::New("Access is denied.");
  Use(std::make_shared<FakeStore>(std::map<std::pair<std::string, std::string>, std::string>{}, denied));
  err = Lookup("svc/acct", &text);
  EXPECT_EQ(err.Text(), "secret_keyring: service \"svc\", account \"acct\": Access is denied.");
  // An error that Lookup does not know is wrapped, and the store's own error can still be matched.
  EXPECT_TRUE(base::Is(err, denied));

  // The failing store is still in place, yet the parse error comes back: a malformed reference
  // never reaches the store.
  err = Lookup("svc", &text);
  EXPECT_EQ(err.Text(), "secret_keyring: svc is not <service>/<account>");
}

#ifndef _WIN32
TEST_F(LookupTest, TheDefaultStoreHereHasNoKeyring) {
  // Emptying the slot makes the next lookup create the default store. This bypasses Use, so the
  // test restores the earlier store itself.
  std::shared_ptr<const Store> before = ReplaceStore(nullptr);
  std::string text;
  base::Error err = Lookup("kafka/monitor", &text);
  EXPECT_EQ(err.Text(),
            "secret_keyring: no keyring: the Windows Credential Manager exists only on Windows; "
            "use secret_file or secret_env instead");
  // The store made for that lookup serves the next ones.
  EXPECT_EQ(current(), current());
  ReplaceStore(before);
}
#endif

}  // namespace
}  // namespace secret

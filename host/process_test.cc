/*
 * Runs real children through /bin/sh to check the first-line read, draining, exit status, time
 * limits and environment handling, and checks that a missing program fails to start. The shell
 * tests start a child from a short script and compare what comes back through the pipes.
 * Destroying the Process kills and reaps whatever is left.
 */
#include "host/process.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

namespace host {
namespace {

std::unique_ptr<Process> startShell(const std::string& script, ProcessSpec launch = {}) {
  launch.path = "/bin/sh";
  launch.args = {"-c", script};
  std::unique_ptr<Process> p;
  base::Error err = Process::Start(launch, &p);
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void; after a failed
  // start the caller gets a null pointer.
  EXPECT_TRUE(err.ok()) << err.Text();
  return p;
}

TEST(ProcessTest, ReadsTheFirstLineAndDrainsTheRest) {
  auto p = startShell("printf 'first|line\\nrest'; printf 'oops' >&2; exit 3");
  std::string line;
  ASSERT_TRUE(p->ReadStdoutLine(5 * base::kSecond, &line).ok());
  EXPECT_EQ(line, "first|line\n");
  std::mutex mu;
  std::string out, err;
  p->Drain([&](Stream s, std::string_view bytes) {
    // The two drain threads may call the sink at once.
    std::lock_guard<std::mutex> lock(mu);
    (s == Stream::kStdout ? out : err).append(bytes);
  });
  // The exit status can arrive before the drainers have copied all the output, so `out` and `err`
  // are compared only after the reset below.
  auto status = p->Wait(5 * base::kSecond);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 3);
  EXPECT_EQ(status->String(), "exit status 3");
  p.reset();  // joins the drainers
  EXPECT_EQ(out, "rest");
  EXPECT_EQ(err, "oops");
}

TEST(ProcessTest, LineThatNeverComesTimesOutOrEndsWithTheOutput) {
  auto silent = startShell("sleep 10");
  std::string line;
  EXPECT_EQ(silent->ReadStdoutLine(100 * base::kMillisecond, &line).Text(), "timed out waiting for the handshake line");
  silent->Kill();
  auto status = silent->Wait(5 * base::kSecond);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->signal, 9);

  auto partial = startShell("printf 'no line feed'");
  EXPECT_EQ(partial->ReadStdoutLine(5 * base::kSecond, &line).Text(),
            "standard output ended before the handshake line");
  EXPECT_EQ(line, "no line feed");
}

TEST(ProcessTest, EnvironmentIsInheritedLessUnsetWithSetOnTop) {
  ::setenv("TELDRIX_PROCESS_TEST_KEEP", "kept", 1);
  ::setenv("TELDRIX_PROCESS_TEST_DROP", "dropped", 1);
  ProcessSpec launch;
  launch.unset = {"TELDRIX_PROCESS_TEST_DROP"};
  launch.set["TELDRIX_PROCESS_TEST_NEW"] = "a value with spaces";
  launch.set["TELDRIX_PROCESS_TEST_KEEP"] = "replaced";
  // `${NAME-unset}` expands to "unset" only when the variable is absent, so one left empty would
  // show up. KEEP is both inherited and in `set`, which checks that `set` wins.
  auto p = startShell(
      "echo \"$TELDRIX_PROCESS_TEST_KEEP|${TELDRIX_PROCESS_TEST_DROP-unset}|$TELDRIX_PROCESS_TEST_NEW\"", launch);
  std::string line;
  ASSERT_TRUE(p->ReadStdoutLine(5 * base::kSecond, &line).ok());
  EXPECT_EQ(line, "replaced|unset|a value with spaces\n");
}

TEST(ProcessTest, StartingAMissingExecutableFails) {
  ProcessSpec launch;
  launch.path = "/nonexistent/teldrix-module";
  std::unique_ptr<Process> p;
  EXPECT_FALSE(Process::Start(launch, &p).ok());
}

}  // namespace
}  // namespace host

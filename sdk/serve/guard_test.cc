/*
 * Checks that failures inside an operation come back as errors and that errors become the right
 * gRPC statuses. Tables of cases drive the guard and the mapping separately, comparing texts
 * exactly because they are what the host gets to see. Standard error is captured around each
 * guarded failure to check the panic line and the trace after it.
 */
#include "sdk/serve/guard.h"

#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/context.h"

namespace serve {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(GuardTest, PassesTheOperationsOwnResultThrough) {
  EXPECT_TRUE(guard([] { return base::Error(); }).ok());
  base::Error err = base::Error::New("plain");
  EXPECT_EQ(guard([&] { return err; }), err);
}

TEST(GuardTest, CatchesFailuresAndReportsThemOnStandardError) {
  struct Case {
    std::function<base::Error()> op;
    // Serves twice: as the whole text of the returned error and, with a line feed added, as the
    // start of what is written to standard error.
    std::string text;
  };
  const Case cases[] = {
      {[]() -> base::Error { throw std::runtime_error("boom"); }, "panic: boom"},
      {[]() -> base::Error { throw std::string("as string"); }, "panic: as string"},
      {[]() -> base::Error { throw 42; }, "panic: exception of type int"},
      {[]() -> base::Error { throw std::out_of_range("index 3 out of range"); }, "panic: index 3 out of range"},
  };
  for (const Case& c : cases) {
    // Capturing redirects the descriptor itself, so output that bypasses the C and C++ streams is
    // seen too. Each capture must be collected before the next one starts.
    testing::internal::CaptureStderr();
    base::Error err = guard(c.op);
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.Text(), c.text);
    EXPECT_THAT(written, StartsWith(c.text + "\n"));
    // Something of a stack trace follows the first line.
    EXPECT_GT(written.size(), c.text.size() + 1);
  }
}

TEST(FailedTest, MapsErrorsToStatuses) {
  // Code 5 is NOT_FOUND. The wrapped case below reuses this error to show that the code survives
  // wrapping while the message gains the prefix.
  base::Error with_status = base::Error::WithStatus(5, "no such topic");
  struct Case {
    std::string name;
    base::Error err;
    grpc::StatusCode code;
    std::string message;
  };
  // The context errors carry no status code, so they are expected as UNKNOWN, not as CANCELLED or
  // DEADLINE_EXCEEDED.
  const Case cases[] = {
      {"success", base::Error(), grpc::StatusCode::OK, ""},
      {"plain", base::Error::New("broken"), grpc::StatusCode::UNKNOWN, "broken"},
      {"own status", with_status, grpc::StatusCode::NOT_FOUND, "no such topic"},
      {"wrapped status", base::Wrap("query: ", with_status), grpc::StatusCode::NOT_FOUND, "query: no such topic"},
      {"ended context", base::kCanceled, grpc::StatusCode::UNKNOWN, "context canceled"},
      {"expired context", base::Wrap("reading: ", base::kDeadlineExceeded), grpc::StatusCode::UNKNOWN,
       "reading: context deadline exceeded"},
      // A carried code that is no failure must not turn the error into success.
      {"carried OK", base::Error::WithStatus(0, "odd"), grpc::StatusCode::UNKNOWN, "odd"},
      {"carried out of range", base::Error::WithStatus(99, "odder"), grpc::StatusCode::UNKNOWN, "odder"},
  };
  for (const Case& c : cases) {
    grpc::Status status = failed(c.err);
    EXPECT_EQ(status.error_code(), c.code) << c.name;
    EXPECT_EQ(status.error_message(), c.message) << c.name;
  }
}

TEST(FailedTest, RefusalNamesTheMissingCapability) {
  grpc::Status status = refuse("discovery");
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(status.error_message(), "the module does not offer discovery");
}

}  // namespace
}  // namespace serve

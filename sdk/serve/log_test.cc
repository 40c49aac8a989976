/*
 * Checks the logger at two points: the exact text FormatRecord gives for a fixed time, and which
 * records a Logger lets through to its descriptor. The second test writes into a pipe and reads it
 * back, and compares only the parts of a line that do not depend on the clock.
 */
#include "sdk/serve/log.h"

#include "sdk/serve/platform.h"

#include <gtest/gtest.h>

namespace serve {
namespace {

// Takes the calendar year and a month counted from 1, and stores them as std::tm wants them: 2024
// and 5 become 124 and 4.
std::tm reading(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(LogTest, RecordLineLayout) {
  struct Case {
    long offset;
    Level level;
    std::string message;
    std::vector<Field> fields;
    std::string line;
  };
  const Case cases[] = {
      {7200, Level::kWarn, "stopping", {}, "2024-05-01T12:00:00.007+0200 [WARN]  serve: stopping\n"},
      {0,
       Level::kError,
       "plugin init error",
       {{"error", "couldn't bind plugin TCP listener"}},
       "2024-05-01T12:00:00.007Z [ERROR] serve: plugin init error: error=\"couldn't bind plugin TCP listener\"\n"},
      {-(5 * 3600 + 30 * 60),
       Level::kInfo,
       "two values",
       {{"a", "1"}, {"b", "x=y"}},
       "2024-05-01T12:00:00.007-0530 [INFO]  serve: two values: a=1 b=\"x=y\"\n"},
      {3600,
       Level::kTrace,
       "count",
       {{"count", ""}},
       "2024-05-01T12:00:00.007+0100 [TRACE] serve: count: count=\"\"\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatRecord(reading(2024, 5, 1, 12, 0, 0), 7, c.offset, c.level, "serve", c.message, c.fields), c.line);
  }
}

TEST(LogTest, WritesOnlyWarnAndAboveToItsDescriptor) {
  int fds[2];
  ASSERT_FALSE(MakePipe(&fds[0], &fds[1]));
  {
    Logger logger("serve", Level::kWarn, fds[1]);
    logger.Trace("trace");
    logger.Debug("debug");
    logger.Info("info");
    logger.Warn("warned", {{"k", "v"}});
    logger.Error("failed");
  }
  // With the write end closed, the loop below meets the end of the pipe instead of waiting for
  // more. The two short lines fit in the pipe's buffer, so they could be written before anyone
  // read.
  CloseDescriptor(fds[1]);
  std::string out;
  char buf[512];
  for (size_t n; !ReadSome(fds[0], buf, sizeof(buf), &n) && n > 0;) out.append(buf, n);
  CloseDescriptor(fds[0]);

  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 2u) << out;
  // The time stamp: date, time with milliseconds, then a zone.
  EXPECT_EQ(lines[0].substr(10, 1), "T");
  // Date and time up to the seconds take 19 characters, so the dot is at index 19.
  EXPECT_EQ(lines[0].substr(19, 1), ".");
  EXPECT_NE(lines[0].find(" [WARN]  serve: warned: k=v"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" [ERROR] serve: failed"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace serve

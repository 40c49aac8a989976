// The serving layer's leveled logger: one plain-text line per record,
//
//   2024-05-01T12:00:00.000+0200 [ERROR] serve: plugin init error: error="..."
//
// a local time stamp with milliseconds and the zone offset ("Z" for UTC), the
// level tag in brackets padded to seven characters, the logger's name, the
// message, and the record's values as key=value after a colon. Only the
// serving layer logs; modules report through their health and events.
#ifndef TELDRIX_SDK_SERVE_LOG_H_
#define TELDRIX_SDK_SERVE_LOG_H_

#include <ctime>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"

namespace serve {

enum class Level : uint8_t { kNone = 0, kTrace = 1, kDebug = 2, kInfo = 3, kWarn = 4, kError = 5, kOff = 6 };

// One value of a record.
struct Field {
  std::string key;
  std::string value;
};

// The record's line, ending in a line feed. `zone_offset_seconds` is east of
// UTC; `local` is the time stamp's wall-clock reading in that zone.
std::string FormatRecord(const std::tm& local, int millis, long zone_offset_seconds, Level level, std::string_view name,
                         std::string_view message, const std::vector<Field>& fields);

class Logger {
 public:
  // Writes records of `level` and above to the file descriptor `fd`, which
  // the logger does not own.
  Logger(std::string name, Level level, int fd);

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void Log(Level level, std::string_view message, const std::vector<Field>& fields = {});
  void Trace(std::string_view message, const std::vector<Field>& fields = {}) { Log(Level::kTrace, message, fields); }
  void Debug(std::string_view message, const std::vector<Field>& fields = {}) { Log(Level::kDebug, message, fields); }
  void Info(std::string_view message, const std::vector<Field>& fields = {}) { Log(Level::kInfo, message, fields); }
  void Warn(std::string_view message, const std::vector<Field>& fields = {}) { Log(Level::kWarn, message, fields); }
  void Error(std::string_view message, const std::vector<Field>& fields = {}) { Log(Level::kError, message, fields); }

  bool Enabled(Level level) const;

 private:
  std::string name_;
  Level level_;
  int fd_;
  std::mutex mu_;  // keeps the lines of concurrent records whole
};

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_LOG_H_

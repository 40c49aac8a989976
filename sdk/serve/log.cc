/*
 * Turns a record into one line of text and writes it to a file descriptor. Log drops records the
 * logger's level shuts out before doing any work, takes the time, has FormatRecord build the whole
 * line without a lock, and holds the mutex only for the write. FormatRecord depends on its
 * arguments alone, so a fixed time gives a fixed line.
 */
#include "sdk/serve/log.h"

#include <chrono>

#include <fmt/format.h>

#include "base/format.h"
#include "sdk/serve/platform.h"

namespace serve {

namespace {

std::string_view levelTag(Level level) {
  switch (level) {
    case Level::kTrace: return "[TRACE]";
    case Level::kDebug: return "[DEBUG]";
    case Level::kInfo: return "[INFO] ";
    case Level::kWarn: return "[WARN] ";
    case Level::kError: return "[ERROR]";
    default: return "[?????]";
  }
}

// Values stay bare unless a reader could not tell where they end.
void appendValue(std::string& out, std::string_view value) {
  // An empty value is quoted too, so it shows as key="" and not as nothing after the equals sign.
  bool bare = !value.empty();
  for (unsigned char c : value) {
    // The bytes are taken as unsigned, so those of non-ASCII text are 0x80 or more and force
    // quotes.
    if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c >= 0x7f) {
      bare = false;
      break;
    }
  }
  if (bare) {
    out.append(value);
  } else {
    base::AppendQuoted(out, value);
  }
}

}  // namespace

std::string FormatRecord(const std::tm& local, int millis, long zone_offset_seconds, Level level, std::string_view name,
                         std::string_view message, const std::vector<Field>& fields) {
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
  if (zone_offset_seconds == 0) {
    out += 'Z';
  } else {
    // The sign is taken off before the division: -19800 seconds gives 330 minutes, written as
    // -0530.
    long offset_minutes = (zone_offset_seconds < 0 ? -zone_offset_seconds : zone_offset_seconds) / 60;
    fmt::format_to(std::back_inserter(out), "{}{:02d}{:02d}", zone_offset_seconds < 0 ? '-' : '+', offset_minutes / 60,
                   offset_minutes % 60);
  }
  out += ' ';
  out += levelTag(level);
  out += ' ';
  out += name;
  out += ": ";
  out += message;
  if (!fields.empty()) {
    out += ':';
    for (const Field& field : fields) {
      out += ' ';
      out += field.key;
      out += '=';
      appendValue(out, field.value);
    }
  }
  out += '\n';
  return out;
}

Logger::Logger(std::string name, Level level, int fd) : name_(std::move(name)), level_(level), fd_(fd) {}

bool Logger::Enabled(Level level) const {
  // kNone and kOff are no levels for a record, so records given them are dropped; a logger set to
  // kOff writes nothing.
  return level_ != Level::kOff && level >= level_ && level != Level::kOff && level != Level::kNone;
}

void Logger::Log(Level level, std::string_view message, const std::vector<Field>& fields) {
  if (!Enabled(level)) return;
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  int millis = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  long zone_offset = 0;
  LocalTime(seconds, &local, &zone_offset);
  std::string line = FormatRecord(local, millis, zone_offset, level, name_, message, fields);

  std::lock_guard<std::mutex> lock(mu_);
  WriteAll(fd_, line);
}

}  // namespace serve

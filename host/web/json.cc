/*
 * Appends JSON text piece by piece to one string, with a stack of flags deciding where commas go.
 * Each value, key and opening bracket first passes through value(), which writes any comma that is
 * due; closing brackets skip it. Strings and keys go through Quote, numbers through fmt.
 */
#include "host/web/json.h"

#include <cmath>

#include <fmt/format.h>

namespace web {

std::string Quote(std::string_view s) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up do not count as below 0x20 and pass unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // The page's data may end up inside HTML: keep "</script>" and
      // comments out of reach.
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

void Json::value() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!filled_.empty()) {
    // In [1,2] the flag is false at 1 and true at 2.
    if (filled_.back()) out_ += ',';
    filled_.back() = true;
  }
}

Json& Json::Open(char bracket) {
  value();
  out_ += bracket;
  filled_.push_back(false);
  return *this;
}

Json& Json::Close(char bracket) {
  out_ += bracket;
  if (!filled_.empty()) filled_.pop_back();
  return *this;
}

Json& Json::Key(std::string_view key) {
  value();
  out_ += Quote(key);
  out_ += ':';
  // Makes the next value() call write no comma, since that value follows the colon.
  afterKey_ = true;
  return *this;
}

Json& Json::String(std::string_view s) {
  value();
  out_ += Quote(s);
  return *this;
}

Json& Json::Number(double n) {
  value();
  // Tested first, because converting NaN or infinity to int64_t is undefined.
  if (!std::isfinite(n)) {
    out_ += "null";
  } else if (n == std::trunc(n) && std::fabs(n) < 1e15) {
    out_ += fmt::format("{}", int64_t(n));
  } else {
    out_ += fmt::format("{}", n);
  }
  return *this;
}

Json& Json::Bool(bool b) {
  value();
  out_ += b ? "true" : "false";
  return *this;
}

Json& Json::Null() {
  value();
  out_ += "null";
  return *this;
}

Json& Json::Raw(std::string_view json) {
  value();
  out_ += json;
  return *this;
}

}  // namespace web

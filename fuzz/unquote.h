// Reads back a text that base::Quote wrote: double quotes around the text,
// with the escapes \a \b \f \n \r \t \v \\ \" \xHH \uHHHH \UHHHHHHHH.
#ifndef TELDRIX_FUZZ_UNQUOTE_H_
#define TELDRIX_FUZZ_UNQUOTE_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace fuzz {

inline std::optional<std::string> Unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  auto hex = [&](size_t at, size_t n, char32_t* v) {
    if (at + n > q.size()) return false;
    *v = 0;
    for (size_t i = at; i < at + n; ++i) {
      char c = q[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;  // the writer uses lower case only
      *v = *v << 4 | char32_t(d);
    }
    return true;
  };
  for (size_t i = 0; i < q.size();) {
    char c = q[i];
    if (c == '"') return std::nullopt;  // an unescaped quote ends the text early
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= q.size()) return std::nullopt;
    char e = q[i + 1];
    char32_t v = 0;
    switch (e) {
      case 'a':
        out += '\a';
        i += 2;
        break;
      case 'b':
        out += '\b';
        i += 2;
        break;
      case 'f':
        out += '\f';
        i += 2;
        break;
      case 'n':
        out += '\n';
        i += 2;
        break;
      case 'r':
        out += '\r';
        i += 2;
        break;
      case 't':
        out += '\t';
        i += 2;
        break;
      case 'v':
        out += '\v';
        i += 2;
        break;
      case '\\':
        out += '\\';
        i += 2;
        break;
      case '"':
        out += '"';
        i += 2;
        break;
      case 'x':
        if (!hex(i + 2, 2, &v)) return std::nullopt;
        out += char(v);
        i += 4;
        break;
      case 'u':
      case 'U': {
        size_t n = e == 'u' ? 4 : 8;
        if (!hex(i + 2, n, &v)) return std::nullopt;
        base::AppendRune(out, v);
        i += 2 + n;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace fuzz

#endif  // TELDRIX_FUZZ_UNQUOTE_H_

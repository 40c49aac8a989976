#include "sdk/secret/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/utf8.h"

namespace secret {

namespace {

bool isSeparator(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

// The lexical cleaning of a path: one separator between elements, no "."
// elements, ".." removing the element before it (and dropped at a root).
std::string cleanPath(std::string_view path, bool windows) {
  std::string volume;
  if (windows && path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    volume = std::string(path.substr(0, 2));
    path.remove_prefix(2);
  }
  const char separator = windows ? '\\' : '/';
  bool rooted = !path.empty() && isSeparator(path[0], windows);
  std::vector<std::string_view> elements;
  size_t i = 0;
  while (i < path.size()) {
    if (isSeparator(path[i], windows)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < path.size() && !isSeparator(path[end], windows)) ++end;
    std::string_view element = path.substr(i, end - i);
    i = end;
    if (element == ".") continue;
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string out = volume;
  if (rooted) out += separator;
  for (size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) out += separator;
    out += elements[k];
  }
  if (elements.empty() && !rooted) out += '.';
  return out;
}

bool isWhiteSpace(char32_t r) {
  switch (r) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::FILE* openForReading(const std::string& path) {
#ifdef _WIN32
  std::filesystem::path native(std::u8string(path.begin(), path.end()));
  return _wfopen(native.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

}  // namespace

std::string expandHomeWith(std::string_view p, std::string_view home, bool windows) {
  if (!p.starts_with("~/") || home.empty()) return std::string(p);
  std::string joined(home);
  std::string_view rest = p.substr(2);
  if (!rest.empty()) {
    joined += '/';
    joined += rest;
  }
  return cleanPath(joined, windows);
}

std::string expandHome(std::string_view p) {
#ifdef _WIN32
  const char* home = std::getenv("USERPROFILE");
  constexpr bool kWindows = true;
#else
  const char* home = std::getenv("HOME");
  constexpr bool kWindows = false;
#endif
  return expandHomeWith(p, home ? home : "", kWindows);
}

base::Error readFile(const std::string& path, std::string* out) {
  std::FILE* file = openForReading(path);
  if (file == nullptr) {
    return base::Errorf("open {}: {}", path, std::generic_category().message(errno));
  }
  std::string content;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  int error = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(file);
  if (error != 0) return base::Errorf("read {}: {}", path, std::generic_category().message(error));
  *out = std::move(content);
  return base::Error();
}

std::string_view trimSpace(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    base::DecodedRune r = base::DecodeRune(text.substr(start));
    if (!r.valid || !isWhiteSpace(r.rune)) break;
    start += r.size;
  }
  size_t end = start;
  for (size_t i = start; i < text.size();) {
    base::DecodedRune r = base::DecodeRune(text.substr(i));
    i += r.size;
    if (!r.valid || !isWhiteSpace(r.rune)) end = i;
  }
  return text.substr(start, end - start);
}

}  // namespace secret

#include "sdk/secret/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/utf8.h"
#include "sdk/secret/env.h"

namespace secret {

namespace {

bool isWhiteSpace(char32_t r) {
  switch (r) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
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

std::string expandHomeWith(std::string_view p, std::string_view home) {
  if (!p.starts_with("~/") || home.empty()) return std::string(p);
  // Joined as text: a rest that starts with a separator ("~//pw") must stay
  // below the home directory, where path's operator/ would start over.
  std::string joined(home);
  std::string_view rest = p.substr(2);
  if (!rest.empty()) {
    joined += '/';
    joined += rest;
  }
#ifdef _WIN32
  // A home on a share (\\server\share\me) begins with two separators, and
  // the normal form of libstdc++ (GCC 12) folds them into one, which names
  // a folder of the current drive instead: the first is kept aside.
  std::string share_prefix;
  if (joined.size() >= 2 && (joined[0] == '\\' || joined[0] == '/') && (joined[1] == '\\' || joined[1] == '/')) {
    share_prefix = "\\";
    joined.erase(0, 1);
  }
#endif
  // UTF-8 on every platform: a narrow path on Windows would be read in the
  // ANSI code page.
  std::filesystem::path clean = std::filesystem::path(std::u8string(joined.begin(), joined.end())).lexically_normal();
  // "/home/me/" normalises to itself; the shorthand names the directory.
  if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
  std::u8string out = clean.u8string();
#ifdef _WIN32
  return share_prefix + std::string(out.begin(), out.end());
#else
  return std::string(out.begin(), out.end());
#endif
}

std::string expandHome(std::string_view p) { return expandHomeWith(p, homeDir()); }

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

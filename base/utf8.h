// Decoding of UTF-8 one code point at a time, with the rules the text forms
// rely on: overlong forms, surrogates and values above U+10FFFF are invalid.
#ifndef TELDRIX_BASE_UTF8_H_
#define TELDRIX_BASE_UTF8_H_

#include <string>
#include <string_view>

namespace base {

struct DecodedRune {
  char32_t rune = 0;  // U+FFFD when invalid
  int size = 0;       // bytes consumed: 1 for an invalid byte, 0 at the end
  bool valid = false;
};

// Decodes the first code point of `text`.
DecodedRune DecodeRune(std::string_view text);

// Appends the UTF-8 encoding of `rune` to `out`.
void AppendRune(std::string& out, char32_t rune);

// True when the whole of `text` is valid UTF-8.
bool ValidUTF8(std::string_view text);

}  // namespace base

#endif  // TELDRIX_BASE_UTF8_H_

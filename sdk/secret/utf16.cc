/*
 * Converts between UTF-8 and UTF-16 one character at a time, replacing malformed input with U+FFFD
 * instead of failing.
 */
#include "sdk/secret/utf16.h"

#include "base/utf8.h"

namespace secret {

std::u16string EncodeUTF16(std::string_view text) {
  std::u16string units;
  // UTF-16 never needs more units than UTF-8 has bytes: four bytes become two units.
  units.reserve(text.size());
  while (!text.empty()) {
    base::DecodedRune r = base::DecodeRune(text);
    text.remove_prefix(r.size);
    char32_t rune = r.valid ? r.rune : U'\uFFFD';
    if (rune >= 0x10000) {
      // U+1F600 leaves 0xF600; its upper bits 0x3D give 0xD83D and its low ten bits 0x200 give
      // 0xDE00.
      rune -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (rune >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (rune & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(rune));
    }
  }
  return units;
}

std::string DecodeUTF16(std::u16string_view units) {
  std::string text;
  text.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t unit = units[i];
    char32_t rune = unit;
    if (unit >= 0xD800 && unit < 0xDC00) {
      if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
        rune = 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        // The low half is already used; without this step it would be decoded again as unpaired.
        ++i;
      } else {
        rune = U'\uFFFD';
      }
    } else if (unit >= 0xDC00 && unit < 0xE000) {
      rune = U'\uFFFD';
    }
    base::AppendRune(text, rune);
  }
  return text;
}

}  // namespace secret

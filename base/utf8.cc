/*
 * Decodes, encodes and validates UTF-8. DecodeRune judges the sequence at the front of the text,
 * ValidUTF8 steps through the text by the sizes it returns, and AppendRune encodes in the other
 * direction with the same limits on code points.
 */
#include "base/utf8.h"

namespace base {

DecodedRune DecodeRune(std::string_view text) {
  if (text.empty()) return {0xFFFD, 0, false};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  const DecodedRune invalid{0xFFFD, 1, false};
  int size;
  char32_t rune;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    size = 2, rune = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    size = 3, rune = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    size = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return invalid;
  }
  // A sequence cut short reports size 1, so a caller can go on at the next byte.
  if (text.size() < static_cast<size_t>(size)) return invalid;
  for (int i = 1; i < size; ++i) {
    unsigned char b = byte(i);
    if ((b & 0xC0) != 0x80) return invalid;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    rune = (rune << 6) | (b & 0x3F);
  }
  // C0 80 decodes to 0, below the two-byte minimum 0x80, so this overlong form is refused.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return invalid;
  return {rune, size, true};
}

void AppendRune(std::string& out, char32_t r) {
  // A value that UTF-8 cannot carry is written as U+FFFD, the bytes EF BF BD.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool ValidUTF8(std::string_view text) {
  while (!text.empty()) {
    DecodedRune d = DecodeRune(text);
    if (!d.valid) return false;
    text.remove_prefix(d.size);
  }
  return true;
}

}  // namespace base

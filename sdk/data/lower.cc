#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <string>
#include <string_view>

#include "sdk/data/filter.h"

namespace data::internal {

std::string lowerCase(std::string_view text) {
  std::string out;
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // Most attribute texts are ASCII; their mapping needs no case tables.
    out.assign(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // The UTF-8 case mapper of ICU applies the full mappings (İ becomes i and a
  // combining dot, a final Σ becomes ς) and copies ill-formed bytes
  // unchanged, so an operand with a stray byte still finds that byte.
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                            status);
  if (U_FAILURE(status)) out.assign(text);
  return out;
}

}  // namespace data::internal

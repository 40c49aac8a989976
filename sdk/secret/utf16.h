// Conversion between UTF-8 text and UTF-16 code units, as the Windows
// credential functions want them.
#ifndef TELDRIX_SDK_SECRET_UTF16_H_
#define TELDRIX_SDK_SECRET_UTF16_H_

#include <string>
#include <string_view>

namespace secret {

// UTF-16 units of `text`; bytes that are not valid UTF-8 become U+FFFD.
std::u16string EncodeUTF16(std::string_view text);

// UTF-8 text of `units`; a surrogate pair becomes one character and an
// unpaired surrogate U+FFFD.
std::string DecodeUTF16(std::u16string_view units);

}  // namespace secret

#endif  // TELDRIX_SDK_SECRET_UTF16_H_

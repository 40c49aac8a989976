// The text forms every message of the system uses: quoted texts, lists of
// quoted texts, numbers in their shortest general form and durations in
// hours, minutes and seconds.
#ifndef TELDRIX_BASE_FORMAT_H_
#define TELDRIX_BASE_FORMAT_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Texts longer than this many bytes are shortened when quoted in a message.
inline constexpr size_t kQuoteLimit = 256;

// `text` in double quotes with backslash escapes, for messages (see
// AppendQuoted). A text longer than kQuoteLimit bytes keeps only its start,
// cut on a character boundary, and says how long it was:
// "aaaa"... (3145728 bytes). A message quoting a value taken from its caller
// must stay small enough to travel in an RPC status, whatever the value.
std::string Quote(std::string_view text);

// Appends `text` in double quotes with backslash escapes: \a \b \f \n \r \t
// \v, \\ and \", \xNN for bytes that are not valid UTF-8, \uNNNN or
// \UNNNNNNNN for code points that are not printable; printable Unicode stays
// as it is. The whole text, however long: this is the form for texts that
// must read back or tell values apart (filters, log values, hash inputs).
void AppendQuoted(std::string& out, std::string_view text);

// A list of texts in square brackets, each quoted as by Quote, separated by
// single spaces: ["a" "b"]. The empty list is [].
std::string QuoteList(const std::vector<std::string>& texts);

// True when the code point is printable: a letter, mark, number, punctuation
// or symbol, or the ASCII space.
bool IsPrintable(char32_t rune);

// A number in its shortest general form: the fewest digits that read back as
// the same double, in exponent form when the decimal exponent is below -4 or
// 6 and above (123456, 1e+06, 1.234567e+06, 1e+21, 0.0001, 1e-05, NaN, +Inf,
// -Inf, -0).
std::string FormatNumber(double value);
// A 32-bit float in the same form with its own shortest digits (0.1f prints
// as 0.1, not as the double it widens to).
std::string FormatNumber(float value);

// Appends FormatNumber(value) to `out`, allocating nothing but the growth of
// `out`.
void AppendNumber(std::string& out, double value);
void AppendNumber(std::string& out, float value);

// A duration in hours, minutes and seconds with unit letters and without
// leading zero units: 1h0m0s, 10m0s, 1m30s, 2.5s, 500ms, 1.5µs, 100ns, 0s.
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace base

#endif  // TELDRIX_BASE_FORMAT_H_

// Error values in the manner of Go: success is the empty value, failures carry
// a text, may wrap causes that stay reachable for identity tests, and may carry
// a gRPC status code that callers find through any wrapping.
//
//   static const base::Error kNotFound = base::Error::New("not found");
//   base::Error err = base::Wrap("reading the file: ", kNotFound);
//   if (base::Is(err, kNotFound)) ...        // true
//   err.Text() == "reading the file: not found"
//
// Errors are immutable and cheap to copy (one shared pointer).
#ifndef TELDRIX_BASE_ERROR_H_
#define TELDRIX_BASE_ERROR_H_

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace base {

class [[nodiscard]] Error {
 public:
  // The empty error: success.
  Error() = default;

  // A new error with the given text and no cause. Two errors made by separate
  // calls are never identical, so a static one serves as a sentinel.
  static Error New(std::string text);

  // A new error whose text is `text` and whose causes stay reachable through
  // Is and StatusCode. `text` normally already contains the causes' texts.
  static Error WithCauses(std::string text, std::vector<Error> causes);

  // A new error carrying gRPC status `code` with the given text.
  static Error WithStatus(int code, std::string text);

  bool ok() const { return impl_ == nullptr; }
  explicit operator bool() const { return impl_ != nullptr; }

  // The text of the error; empty for success.
  const std::string& Text() const;

  // The errors this one wraps directly (empty for a leaf).
  const std::vector<Error>& Causes() const;

  // The status code carried by this very error (not its causes).
  std::optional<int> OwnStatus() const;

  // Identity: true when both are the same error value (or both success).
  friend bool operator==(const Error& a, const Error& b) { return a.impl_ == b.impl_; }

 private:
  struct Impl {
    std::string text;
    std::vector<Error> causes;
    std::optional<int> status;
  };
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  std::shared_ptr<const Impl> impl_;
};

// A new error from a {fmt} format string.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error::New(fmt::format(format, std::forward<Args>(args)...));
}

// Wraps `cause` behind `prefix`: the text is prefix followed by the cause's
// text, and the cause stays reachable. Wrapping success gives success.
Error Wrap(std::string_view prefix, const Error& cause);

// Wraps `cause` with a formatted prefix: Wrapf(err, "line {}: ", 3).
template <typename... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> format, Args&&... args) {
  if (cause.ok()) return cause;
  return Wrap(fmt::format(format, std::forward<Args>(args)...), cause);
}

// Joins several errors into one whose text is their texts joined by line
// feeds; each part stays reachable. Successes are skipped; joining nothing but
// successes gives success, and a single failure is returned as it is.
Error Join(const std::vector<Error>& errors);

// True when `target` is `err` or any error it wraps, however deep.
bool Is(const Error& err, const Error& target);

// The gRPC status code of `err` or of the first error it wraps that carries
// one (depth first, in wrapping order).
std::optional<int> StatusCode(const Error& err);

std::ostream& operator<<(std::ostream& os, const Error& err);

}  // namespace base

template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const base::Error& err, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(err.Text(), ctx);
  }
};

#endif  // TELDRIX_BASE_ERROR_H_

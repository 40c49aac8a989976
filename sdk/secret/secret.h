// Secret: the holder through which a password travels from where it is kept
// to the one place that needs it. Every way of printing, logging or
// serialising a Secret yields "[redacted]"; only Reveal returns the text.
//
//   secret::Secret password("hunter2");
//   fmt::format("{}", password)         // "[redacted]"
//   std::cerr << password               // [redacted]
//   password.Reveal()                   // "hunter2": call it only where the
//                                       // text is handed to a client library
#ifndef TELDRIX_SDK_SECRET_SECRET_H_
#define TELDRIX_SDK_SECRET_SECRET_H_

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "yaml/node.h"

namespace secret {

class Secret {
 public:
  // What every rendering of a Secret shows.
  static constexpr std::string_view kRedacted = "[redacted]";

  // The empty Secret: holds no text.
  Secret() = default;
  explicit Secret(std::string text);

  // Copies share the one immutable text.
  Secret(const Secret&) = default;
  Secret& operator=(const Secret&) = default;

  // True when the Secret holds no text.
  bool empty() const { return text_ == nullptr; }

  // The text itself; the empty text for an empty Secret.
  const std::string& Reveal() const;

  // The renderings: each gives "[redacted]", for an empty Secret too.
  std::string String() const { return std::string(kRedacted); }
  std::string LogValue() const { return std::string(kRedacted); }
  std::string MarshalText() const { return std::string(kRedacted); }
  yaml::Node MarshalYAML() const;
  explicit operator std::string() const { return std::string(kRedacted); }

 private:
  std::shared_ptr<const std::string> text_;
};

inline std::string to_string(const Secret& s) { return s.String(); }

std::ostream& operator<<(std::ostream& os, const Secret& s);

}  // namespace secret

// {fmt} renders a Secret as "[redacted]" whatever the format options:
// no padding, no precision, no quoting.
template <>
struct fmt::formatter<secret::Secret> {
  constexpr auto parse(format_parse_context& ctx) -> decltype(ctx.begin()) {
    // Skip every format option, nested replacement fields included.
    auto it = ctx.begin();
    int depth = 0;
    for (; it != ctx.end(); ++it) {
      if (*it == '{') {
        ++depth;
      } else if (*it == '}') {
        if (depth == 0) break;
        --depth;
      }
    }
    return it;
  }
  template <typename FormatContext>
  auto format(const secret::Secret&, FormatContext& ctx) const -> decltype(ctx.out()) {
    std::string_view text = secret::Secret::kRedacted;
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

#endif  // TELDRIX_SDK_SECRET_SECRET_H_

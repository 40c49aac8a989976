// The shared shape of the model's text types: a UTF-8 string under a name of
// its own, so that a kind cannot be passed where a relation is wanted. The
// text is held as a SharedText: copies of one reference, kind or relation
// share one block, which keeps the items of a large world small.
#ifndef TELDRIX_SDK_MODEL_STRONG_TEXT_H_
#define TELDRIX_SDK_MODEL_STRONG_TEXT_H_

#include <compare>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "sdk/model/shared_text.h"

namespace model::internal {

// Derived is the text type itself; the operators compare only values of the
// same text type (and plain texts), never a Kind with a Relation.
template <typename Derived>
class StrongText {
 public:
  StrongText() = default;
  explicit StrongText(std::string text) : text_(std::move(text)) {}
  explicit StrongText(std::string_view text) : text_(text) {}
  explicit StrongText(const char* text) : text_(std::string_view(text)) {}

  const std::string& str() const { return text_.str(); }
  bool empty() const { return text_.empty(); }
  // Whether both are copies of one text (or both empty): equal for certain,
  // without reading them. Equal texts built apart are not the same.
  bool Same(const Derived& other) const { return text_.Same(other.text_); }

  friend bool operator==(const Derived& a, const Derived& b) { return a.text_ == b.text_; }
  friend std::strong_ordering operator<=>(const Derived& a, const Derived& b) { return a.str() <=> b.str(); }
  friend bool operator==(const Derived& a, std::string_view b) { return a.str() == b; }

  friend std::ostream& operator<<(std::ostream& os, const Derived& t) { return os << t.str(); }

 private:
  SharedText text_;
};

template <typename T>
inline constexpr bool kIsStrongText = std::is_base_of_v<StrongText<T>, T>;

template <typename T>
struct StrongTextHash {
  size_t operator()(const T& t) const noexcept { return std::hash<std::string>()(t.str()); }
};

}  // namespace model::internal

// {fmt} prints a text type as its plain text.
template <typename T>
struct fmt::formatter<T, char, std::enable_if_t<model::internal::kIsStrongText<T>>> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const T& t, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(t.str(), ctx);
  }
};

#endif  // TELDRIX_SDK_MODEL_STRONG_TEXT_H_

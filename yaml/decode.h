// Decoding a YAML node into a C++ value, with the rules users of YAML expect:
// plain scalars resolve as in resolve.h (quoted and block scalars are always
// strings), durations are written in duration notation (30s, 1m30s, 2h), a
// null value leaves a scalar or record as it was and empties a list, map or
// pointer, aliases are followed, a key repeated in one mapping is refused,
// and keys a record does not know are skipped. Every error names its line and
// the path of the value ("line 4: cannot decode "abc" into an integer for
// "max_topics""); decoding goes on after an error and reports all of them.
//
// The types it knows:
//   std::string, bool, integers, float and double, base::Duration  scalars
//   std::vector<T>, std::array<T, N>                               lists
//   std::map<std::string, T>                                       maps
//   std::optional<T>, std::unique_ptr<T>                           pointers
//   yaml::Node                           the node itself, kept as it stands
//   a type with  base::Error DecodeYAML(const yaml::Node&)   decodes itself
//   a record with  static yaml::FieldTable YamlFields()
//
// A record publishes its keys with a table of fields:
//
//   struct TLS {
//     bool enabled = false;
//     std::string ca;
//     static yaml::FieldTable YamlFields() {
//       return yaml::Fields({
//           yaml::Field("enabled", &TLS::enabled),
//           yaml::Field("ca", &TLS::ca),
//       });
//     }
//   };
//
//   struct Options {
//     std::vector<std::string> brokers;
//     TLS tls;
//     base::Duration interval = 10 * base::kSecond;
//     Credentials credentials;           // a record whose keys stand here
//     std::vector<re2::RE2*> compiled;   // filled later, never decoded
//     static yaml::FieldTable YamlFields() {
//       return yaml::Fields({
//           yaml::Field("brokers", &Options::brokers),
//           yaml::Field("tls", &Options::tls),
//           yaml::Field("interval,omitempty", &Options::interval),
//           yaml::Inline(&Options::credentials),
//           yaml::Internal(&Options::compiled),
//       });
//     }
//   };
//
//   Options options;
//   base::Error err = yaml::Decode(node, &options);
//
// The first argument of Field is a tag read the way Go's yaml tags are: the
// name up to the first comma is the key, "-" means no key, and an option
// "inline" merges the field's own record's keys into this one's (Inline is
// the short form); other options, such as omitempty, change nothing here.
#ifndef TELDRIX_YAML_DECODE_H_
#define TELDRIX_YAML_DECODE_H_

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/time.h"
#include "yaml/decoder.h"
#include "yaml/node.h"
#include "yaml/type.h"

namespace yaml {

// A type that decodes itself from a node. It is given the node an alias
// points to, never the alias, and is not called for a null value. Its error
// is reported with the node's line and path.
template <typename T>
concept DecodesItself = requires(T& value, const Node& node) {
  { value.DecodeYAML(node) } -> std::same_as<base::Error>;
};

// A record: a type that publishes its field table.
template <typename T>
concept Record = requires {
  { T::YamlFields() } -> std::same_as<FieldTable>;
};

// Decodes `node` into `*out` as a value of `type` (which must describe the
// object at `out`). A node of kind kNoKind leaves `*out` as it was.
base::Error DecodeAs(const Node& node, const Type& type, void* out);

// Decodes `node` into `*out`.
template <typename T>
base::Error Decode(const Node& node, T* out) {
  return DecodeAs(node, TypeOf<T>(), out);
}

namespace internal {

void DecodeString(Decoder& d, const Node& node, void* out, const std::string& path);
void DecodeBool(Decoder& d, const Node& node, void* out, const std::string& path);
void DecodeDouble(Decoder& d, const Node& node, void* out, const std::string& path);
void DecodeDuration(Decoder& d, const Node& node, void* out, const std::string& path);
void DecodeNode(Decoder& d, const Node& node, void* out, const std::string& path);
void DecodeRecord(Decoder& d, const Node& node, const Type& type, void* out, const std::string& path);
bool DecodeSigned(Decoder& d, const Node& node, const Type& type, const std::string& path, int64_t min, int64_t max,
                  int64_t* out);
bool DecodeUnsigned(Decoder& d, const Node& node, const Type& type, const std::string& path, uint64_t max,
                    uint64_t* out);

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsArray : std::false_type {};
template <typename T, size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsUniquePtr : std::false_type {};
template <typename T>
struct IsUniquePtr<std::unique_ptr<T>> : std::true_type {};

template <typename T>
inline constexpr bool kDependentFalse = false;

template <typename R>
const FieldTable& RecordFields() {
  static const FieldTable table = R::YamlFields();
  return table;
}

template <typename T>
void DecodeHook(Decoder& d, const Node& node, void* out, const std::string& path) {
  if (Decoder::IsNull(node)) return;
  if (base::Error err = static_cast<T*>(out)->DecodeYAML(node)) d.Fail(node, path, err);
}

template <typename R>
void DecodeRecordOf(Decoder& d, const Node& node, void* out, const std::string& path) {
  DecodeRecord(d, node, TypeOf<R>(), out, path);
}

template <typename T>
void DecodeInteger(Decoder& d, const Node& node, void* out, const std::string& path) {
  using Limits = std::numeric_limits<T>;
  if constexpr (std::is_signed_v<T>) {
    int64_t value;
    if (DecodeSigned(d, node, TypeOf<T>(), path, Limits::min(), Limits::max(), &value)) {
      *static_cast<T*>(out) = static_cast<T>(value);
    }
  } else {
    uint64_t value;
    if (DecodeUnsigned(d, node, TypeOf<T>(), path, Limits::max(), &value)) {
      *static_cast<T*>(out) = static_cast<T>(value);
    }
  }
}

template <typename T>
void DecodeFloat(Decoder& d, const Node& node, void* out, const std::string& path) {
  double value = static_cast<double>(*static_cast<T*>(out));
  DecodeDouble(d, node, &value, path);
  *static_cast<T*>(out) = static_cast<T>(value);
}

// A list is replaced by the sequence's items.
template <typename T>
void DecodeVector(Decoder& d, const Node& node, void* out, const std::string& path) {
  auto& list = *static_cast<std::vector<T>*>(out);
  if (Decoder::IsNull(node)) {
    list.clear();
    return;
  }
  if (node.kind != kSequence) {
    d.Mismatch(node, TypeOf<std::vector<T>>(), path);
    return;
  }
  std::vector<T> items;
  items.reserve(node.content.size());
  for (size_t i = 0; i < node.content.size(); ++i) {
    T item{};
    d.Decode(node.content[i], TypeOf<T>(), &item, ItemPath(path, i));
    items.push_back(std::move(item));
  }
  list = std::move(items);
}

template <typename T, size_t N>
void DecodeArray(Decoder& d, const Node& node, void* out, const std::string& path) {
  auto& array = *static_cast<std::array<T, N>*>(out);
  if (Decoder::IsNull(node)) {
    array = {};
    return;
  }
  if (node.kind != kSequence || node.content.size() != N) {
    d.Mismatch(node, TypeOf<std::array<T, N>>(), path,
               node.kind == kSequence ? fmt::format("it has {} items", node.content.size()) : std::string());
    return;
  }
  for (size_t i = 0; i < N; ++i) d.Decode(node.content[i], TypeOf<T>(), &array[i], ItemPath(path, i));
}

// A map keeps the entries the mapping does not name.
template <typename T>
void DecodeMap(Decoder& d, const Node& node, void* out, const std::string& path) {
  auto& map = *static_cast<std::map<std::string, T>*>(out);
  if (Decoder::IsNull(node)) {
    map.clear();
    return;
  }
  if (node.kind != kMapping) {
    d.Mismatch(node, TypeOf<std::map<std::string, T>>(), path);
    return;
  }
  d.Pairs(node, path, [&](const std::string& key, const Node& value, const std::string& key_path) {
    T element{};
    d.Decode(value, TypeOf<T>(), &element, key_path);
    map.insert_or_assign(key, std::move(element));
  });
}

template <typename T>
void DecodeOptional(Decoder& d, const Node& node, void* out, const std::string& path) {
  auto& optional = *static_cast<std::optional<T>*>(out);
  if (Decoder::IsNull(node)) {
    optional.reset();
    return;
  }
  if (!optional.has_value()) optional.emplace();
  d.Decode(node, TypeOf<T>(), &*optional, path);
}

template <typename T>
void DecodeUniquePtr(Decoder& d, const Node& node, void* out, const std::string& path) {
  auto& pointer = *static_cast<std::unique_ptr<T>*>(out);
  if (Decoder::IsNull(node)) {
    pointer.reset();
    return;
  }
  if (pointer == nullptr) pointer = std::make_unique<T>();
  d.Decode(node, TypeOf<T>(), pointer.get(), path);
}

template <typename T>
Type MakeType() {
  if constexpr (std::is_same_v<T, Node>) {
    return {TypeClass::kOpaque, "a YAML node", nullptr, nullptr, &DecodeNode};
  } else if constexpr (DecodesItself<T>) {
    return {TypeClass::kOpaque, "a value", nullptr, nullptr, &DecodeHook<T>};
  } else if constexpr (Record<T>) {
    return {TypeClass::kRecord, "a mapping", nullptr, &RecordFields<T>, &DecodeRecordOf<T>};
  } else if constexpr (IsOptional<T>::value) {
    using E = typename T::value_type;
    return {TypeClass::kPointer, TypeOf<E>().description, &TypeOf<E>, nullptr, &DecodeOptional<E>};
  } else if constexpr (IsUniquePtr<T>::value) {
    using E = typename T::element_type;
    return {TypeClass::kPointer, TypeOf<E>().description, &TypeOf<E>, nullptr, &DecodeUniquePtr<E>};
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    return {TypeClass::kList, "a list", &TypeOf<E>, nullptr, &DecodeVector<E>};
  } else if constexpr (IsArray<T>::value) {
    using E = typename T::value_type;
    constexpr size_t kSize = std::tuple_size_v<T>;
    return {TypeClass::kList, fmt::format("a list of {} items", kSize), &TypeOf<E>, nullptr, &DecodeArray<E, kSize>};
  } else if constexpr (IsStringMap<T>::value) {
    using E = typename T::mapped_type;
    return {TypeClass::kMap, "a mapping", &TypeOf<E>, nullptr, &DecodeMap<E>};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return {TypeClass::kScalar, "a string", nullptr, nullptr, &DecodeString};
  } else if constexpr (std::is_same_v<T, bool>) {
    return {TypeClass::kScalar, "a boolean", nullptr, nullptr, &DecodeBool};
  } else if constexpr (std::is_same_v<T, base::Duration>) {
    return {TypeClass::kScalar, "a duration", nullptr, nullptr, &DecodeDuration};
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char>) {
    return {TypeClass::kScalar, "an integer", nullptr, nullptr, &DecodeInteger<T>};
  } else if constexpr (std::is_same_v<T, double>) {
    return {TypeClass::kScalar, "a number", nullptr, nullptr, &DecodeDouble};
  } else if constexpr (std::is_floating_point_v<T>) {
    return {TypeClass::kScalar, "a number", nullptr, nullptr, &DecodeFloat<T>};
  } else {
    static_assert(kDependentFalse<T>, "yaml cannot decode this type: give it YamlFields() or DecodeYAML()");
  }
}

// Adds a field's keys to a record's table.
using FieldAdder = std::function<void(FieldTable& table)>;

}  // namespace internal

template <typename T>
const Type& TypeOf() {
  static const Type type = internal::MakeType<T>();
  return type;
}

// One line of a record's field table; made by Field, Inline and Internal.
template <typename R>
struct FieldSpec {
  internal::FieldAdder add;
};

namespace internal {

struct ParsedTag {
  std::string name;
  bool skip = false;     // "-": no key
  bool inline_ = false;  // "inline" among the options
};
ParsedTag ParseTag(std::string_view tag);

[[noreturn]] void BadFieldTag(std::string_view tag, std::string_view why);

}  // namespace internal

// The field at `member` under the key that `tag` names.
template <typename R, typename T>
FieldSpec<R> Field(std::string_view tag, T R::*member) {
  internal::ParsedTag parsed = internal::ParseTag(tag);
  if (parsed.skip) return {[](FieldTable&) {}};
  if (parsed.inline_) {
    if constexpr (Record<T> && !DecodesItself<T>) {
      return {[member](FieldTable& table) {
        for (const auto& [key, entry] : internal::RecordFields<T>().entries()) {
          FieldEntry outer = entry;
          outer.locate = [member, inner = entry.locate](void* record) {
            return inner(&(static_cast<R*>(record)->*member));
          };
          table.Add(key, std::move(outer));
        }
      }};
    } else {
      internal::BadFieldTag(tag, "only a record with YamlFields() can be inlined");
    }
  }
  if (parsed.name.empty()) internal::BadFieldTag(tag, "the field needs a key");
  return {[key = parsed.name, member](FieldTable& table) {
    table.Add(
        key, FieldEntry{&TypeOf<T>(), [member](void* record) -> void* { return &(static_cast<R*>(record)->*member); }});
  }};
}

// The record at `member`, whose keys stand beside this record's own.
template <typename R, typename T>
FieldSpec<R> Inline(T R::*member) {
  static_assert(Record<T>, "only a record with YamlFields() can be inlined");
  return Field(",inline", member);
}

// A field that belongs to the record but not to its YAML form (state kept
// beside the options, such as compiled patterns): it has no key and is never
// decoded. Listing it says so to the reader.
template <typename R, typename T>
FieldSpec<R> Internal(T R::*) {
  return {[](FieldTable&) {}};
}

// A record's field table, from its fields in declaration order.
template <typename R>
FieldTable Fields(std::initializer_list<FieldSpec<R>> specs) {
  FieldTable table;
  for (const FieldSpec<R>& field : specs) field.add(table);
  return table;
}

}  // namespace yaml

#endif  // TELDRIX_YAML_DECODE_H_

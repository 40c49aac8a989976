// What the decoder and the strict options check know of a C++ type: its
// class, how messages name it, its element type, a record's field table and
// the function that decodes a node into it. yaml::TypeOf<T>() (decode.h)
// builds the description once per type.
#ifndef TELDRIX_YAML_TYPE_H_
#define TELDRIX_YAML_TYPE_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "yaml/node.h"

namespace yaml {

class Decoder;
class FieldTable;

enum class TypeClass {
  kScalar,   // strings, booleans, integers, floating-point numbers, durations
  kOpaque,   // yaml::Node, or a type with its own DecodeYAML: nothing below it
             // is looked into
  kRecord,   // a type that publishes YamlFields()
  kMap,      // std::map<std::string, T>: any key, values of the element type
  kList,     // std::vector<T> or std::array<T, N>
  kPointer,  // std::optional<T> or std::unique_ptr<T>: null empties it
};

struct Type {
  TypeClass type_class = TypeClass::kScalar;
  // How messages name what the type wants: "an integer", "a list", ...
  std::string description;
  // The element type of a list, map or pointer; null otherwise.
  const Type& (*element)() = nullptr;
  // The field table of a record; null otherwise.
  const FieldTable& (*fields)() = nullptr;
  // Decodes `node`, which is neither an alias nor a document, into the object
  // of this type at `out`.
  void (*decode)(Decoder& decoder, const Node& node, void* out, const std::string& path) = nullptr;
};

// The type description of T, built on first use; see decode.h.
template <typename T>
const Type& TypeOf();

// One key of a record's field table.
struct FieldEntry {
  const Type* type = nullptr;
  // From the address of the record to the address of the field.
  std::function<void*(void*)> locate;
};

// The keys a record accepts, with the type and place of the field behind each,
// including the keys merged in from inlined records.
class FieldTable {
 public:
  // The field behind `key`, or null when the record has no such key.
  const FieldEntry* Find(std::string_view key) const;

  // Every key, sorted by byte value.
  std::vector<std::string> Keys() const;

  // Files `entry` under `key`; a later entry replaces an earlier one.
  void Add(std::string key, FieldEntry entry);

  const std::map<std::string, FieldEntry, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, FieldEntry, std::less<>> entries_;
};

}  // namespace yaml

#endif  // TELDRIX_YAML_TYPE_H_

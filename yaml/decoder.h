// The state of one decoding: the errors found so far and the bound on alias
// expansion. The decoding functions of yaml::TypeOf call it to
// descend into children and to report what does not fit; decode.h holds the
// entry points most code wants.
#ifndef TELDRIX_YAML_DECODER_H_
#define TELDRIX_YAML_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "yaml/alias_budget.h"
#include "yaml/node.h"
#include "yaml/resolve.h"
#include "yaml/type.h"

namespace yaml {

// The path of the value under `key` in the mapping at `path`: "tls.ca", or
// "brokers" at the root.
std::string KeyPath(std::string_view path, std::string_view key);

// The path of the item at `index` in the sequence at `path`: "brokers[2]".
std::string ItemPath(std::string_view path, size_t index);

// How messages show a node: a scalar that reads as a string quoted ("abc"),
// any other scalar as written (30, true), a collection by its kind
// ("a mapping", "a list").
std::string DescribeNode(const Node& node);

class Decoder {
 public:
  // Decodes `node` as `type` into the object at `out`, following aliases and
  // stepping into a document's root. `path` names the place in messages.
  // Errors are gathered; decoding goes on with the next value.
  void Decode(const Node& node, const Type& type, void* out, const std::string& path);

  // Resolves a scalar node; on failure records the error and returns false.
  bool Resolve(const Node& node, const std::string& path, Scalar* out);

  // True for a scalar that resolves to null (~, null, an empty plain value).
  static bool IsNull(const Node& node);

  // Calls `visit` for each key/value pair of a mapping, in document order,
  // with the key's text and path. Keys that are aliases are followed; a key
  // that is not a scalar, or that repeats an earlier key of the same
  // mapping, is reported and skipped.
  void Pairs(const Node& mapping, const std::string& path,
             const std::function<void(const std::string& key, const Node& value, const std::string& key_path)>& visit);

  // Records "line %d: cannot decode <node> into <wanted> for %q: <reason>";
  // the path part is left out at the root and the reason when empty.
  void Mismatch(const Node& node, const Type& type, const std::string& path, std::string_view reason = {});

  // Records "line %d: <message>".
  void Fail(const Node& node, std::string_view message);

  // Records an error of a type's own decoding at `node`:
  // "line %d: cannot decode %q: %w", or "line %d: %w" at the root.
  void Fail(const Node& node, const std::string& path, const base::Error& cause);

  // Every error found, joined; success when none.
  base::Error Result() const { return base::Join(errors_); }

 private:
  std::vector<base::Error> errors_;
  // Stops the decoding, reported once, when aliases make it much larger
  // than the document.
  AliasBudget aliases_;
};

}  // namespace yaml

#endif  // TELDRIX_YAML_DECODER_H_

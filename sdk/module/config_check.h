// The strict check behind Config::Decode: every mapping key in an options
// tree must name a field of the record it is decoded into.
#ifndef TELDRIX_SDK_MODULE_CONFIG_CHECK_H_
#define TELDRIX_SDK_MODULE_CONFIG_CHECK_H_

#include <string>

#include "base/error.h"
#include "yaml/node.h"
#include "yaml/type.h"

namespace module {

// Checks `node` against `type`; `path` is the key path of the node so far
// (empty at the root). Aliases are followed and pointers looked through;
// opaque types are not looked into; records have their keys checked; maps
// have their values checked, lists their items. A node whose kind does not
// fit its type passes: the ordinary decoding reports it. Aliases are followed
// under the decoding's bound (yaml::AliasBudget), whose message fails the
// check once spent.
base::Error checkKnown(const yaml::Node& node, const yaml::Type& type, const std::string& path);

// Checks the keys of a mapping against a record's field table, in document
// order and depth first; the first unknown key fails with
// "line %d: unknown option %q (want %s)".
base::Error checkStruct(const yaml::Node& node, const yaml::Type& type, const std::string& path);

// The keys a record accepts, inlined records' keys included.
const yaml::FieldTable& yamlFields(const yaml::Type& type);

// True for a type that is not looked into: yaml::Node and the types that
// decode themselves.
bool opaque(const yaml::Type& type);

}  // namespace module

#endif  // TELDRIX_SDK_MODULE_CONFIG_CHECK_H_

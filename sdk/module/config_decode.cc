/*
 * Decodes a module's options in two passes: a strict walk that rejects unknown keys, then the
 * ordinary YAML decoding. The walk moves through the node tree and the type tree side by side,
 * with known choosing by type and record matching keys against fields, each calling the other for
 * nested values. All steps of one walk draw on the same alias budget. The first error ends the
 * walk and is passed up unchanged.
 */
#include <string>

#include "base/format.h"
#include "sdk/module/config.h"
#include "sdk/module/config_check.h"
#include "yaml/alias_budget.h"
#include "yaml/decoder.h"

namespace module {

bool opaque(const yaml::Type& type) { return type.type_class == yaml::TypeClass::kOpaque; }

const yaml::FieldTable& yamlFields(const yaml::Type& type) { return type.fields(); }

namespace {

// Goes through a whole chain of aliases to its end. An alias without a target is returned as it
// is; it then fits no container kind, so the check passes it on to the decoding.
const yaml::Node& followAliases(const yaml::Node& node) {
  const yaml::Node* target = &node;
  while (target->kind == yaml::kAlias && target->alias != nullptr) target = target->alias.get();
  return *target;
}

// One walk of the strict check. It follows aliases under the same bound as
// the decoding, so that a document whose aliases multiply stops here as soon
// as it would there, instead of being walked in full first.
class checker {
 public:
  base::Error known(const yaml::Node& start, const yaml::Type& declared, const std::string& path);
  base::Error record(const yaml::Node& node, const yaml::Type& type, const std::string& path);

 private:
  // Shared by the whole recursion; a new budget at each level would start full every time and
  // never bound the walk.
  yaml::AliasBudget aliases_;
};

base::Error checker::known(const yaml::Node& start, const yaml::Type& declared, const std::string& path) {
  // Charged once per call, before any work. An aliased value is charged twice, once for the alias
  // and once for its target.
  if (!aliases_.Spend()) return yaml::AliasBudget::Error(start);
  const yaml::Node& node = followAliases(start);
  // Differing addresses mean an alias was followed. The call below receives the end of the chain,
  // so it does not come through here again. LeaveAlias has to run before the error is returned, to
  // stay paired with EnterAlias.
  if (&node != &start) {
    aliases_.EnterAlias();
    base::Error err = known(node, declared, path);
    aliases_.LeaveAlias();
    return err;
  }
  const yaml::Type* type = &declared;
  while (type->type_class == yaml::TypeClass::kPointer) type = &type->element();
  // Tested after the pointers are stripped, so a pointer to an opaque type is skipped too.
  if (opaque(*type)) return base::Error();
  switch (type->type_class) {
    case yaml::TypeClass::kRecord:
      if (node.kind == yaml::kMapping) return record(node, *type, path);
      break;
    case yaml::TypeClass::kMap:
      if (node.kind != yaml::kMapping) break;
      // Mapping content alternates keys and values: two entries make four nodes, visited at 0 and
      // 2. The i + 1 bound keeps an unpaired last node from being read as a key with a value.
      for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
        // Keys of a map are free, so the text serves only to build the path for errors further
        // down.
        const std::string& key = followAliases(node.content[i]).value;
        base::Error err = known(node.content[i + 1], type->element(), yaml::KeyPath(path, key));
        if (err) return err;
      }
      break;
    case yaml::TypeClass::kList:
      if (node.kind != yaml::kSequence) break;
      for (size_t i = 0; i < node.content.size(); ++i) {
        base::Error err = known(node.content[i], type->element(), yaml::ItemPath(path, i));
        if (err) return err;
      }
      break;
    default: break;
  }
  return base::Error();
}

base::Error checker::record(const yaml::Node& node, const yaml::Type& type, const std::string& path) {
  const yaml::FieldTable& fields = yamlFields(type);
  for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
    const yaml::Node& key = node.content[i];
    // With "verify" under "tls", the outer call builds "tls" and passes it down, and the inner
    // call extends it to "tls.verify", the path shown in the error.
    std::string key_path = yaml::KeyPath(path, followAliases(key).value);
    const yaml::FieldEntry* field = fields.Find(followAliases(key).value);
    if (field == nullptr) {
      std::string want;
      for (const std::string& known : fields.Keys()) {
        if (!want.empty()) want += ", ";
        want += known;
      }
      // The line is that of the key as written here, even when the key is an alias whose text
      // stands elsewhere.
      return base::Errorf("line {}: unknown option {} (want {})", key.line, base::Quote(key_path), want);
    }
    if (base::Error err = known(node.content[i + 1], *field->type, key_path)) return err;
  }
  return base::Error();
}

}  // namespace

// A temporary checker gives each call a full alias budget.
base::Error checkKnown(const yaml::Node& node, const yaml::Type& type, const std::string& path) {
  return checker().known(node, type, path);
}

base::Error checkStruct(const yaml::Node& node, const yaml::Type& type, const std::string& path) {
  return checker().record(node, type, path);
}

base::Error Config::decode(const yaml::Type& type, void* target) const {
  if (Options.kind == yaml::kNoKind || Options.tag == yaml::kNullTag || yaml::Decoder::IsNull(Options)) {
    return base::Error();
  }
  if (Options.kind != yaml::kMapping) {
    return base::Errorf("line {}: options must be a mapping", Options.line);
  }
  // Runs before the target is touched, so an unknown option leaves the caller's defaults as they
  // were.
  if (base::Error err = checkKnown(Options, type, "")) return err;
  return yaml::DecodeAs(Options, type, target);
}

}  // namespace module

// The configuration the host gives a module instance, and the strict decoding
// of its options into the module's options record.
#ifndef TELDRIX_SDK_MODULE_CONFIG_H_
#define TELDRIX_SDK_MODULE_CONFIG_H_

#include <string>

#include "base/error.h"
#include "yaml/decode.h"
#include "yaml/node.h"

namespace module {

struct Config {
  // The instance name under which the host configured the module (a
  // model::ModuleID in text form).
  std::string Name;
  // Line of the module's block in the host's configuration file; modules
  // prefix their own validation errors with it.
  int Line = 0;
  // Root of the options tree; a node of kind yaml::kNoKind means that no
  // options were given.
  yaml::Node Options;

  // Fills `*target`, a record that publishes YamlFields() (see
  // yaml/decode.h) and already holds its defaults, from Options.
  //
  // Absent or null options leave the record untouched. Otherwise Options
  // must be a mapping ("line %d: options must be a mapping"), and every key
  // in it, through nested records, lists and maps, must name a field: the
  // first that does not fails with its line, its dotted path and the keys
  // accepted at that place, before anything is decoded:
  //
  //   line 7: unknown option "tls.verify" (want ca, enabled)
  //
  // Keys under a map field, and anything under a yaml::Node field or a type
  // that decodes itself, are free. Then the ordinary decoding of
  // yaml/decode.h fills the record; keys that are absent keep their
  // defaults. After an error of that decoding the record's content is
  // unspecified: callers discard it on any error.
  template <typename T>
  base::Error Decode(T* target) const {
    return decode(yaml::TypeOf<T>(), target);
  }

 private:
  base::Error decode(const yaml::Type& type, void* target) const;
};

}  // namespace module

#endif  // TELDRIX_SDK_MODULE_CONFIG_H_

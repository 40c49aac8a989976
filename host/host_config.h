// The host's configuration file: which module executables to start and the
// options block each one is configured with.
//
//   modules:
//     - name: local                 # instance name (lowercase, digits, - _ .)
//       kind: kafka                 # the module kind the executable serves
//       path: build/bin/teldrix-kafka   # optional, see below
//       options:                    # handed to the module as a YAML tree
//         brokers: [127.0.0.1:19091]
//         interval: 5s
//
// Keys are checked strictly: an unknown key fails with its line. A module's
// `options` block is not read by the host at all; it travels to the module
// as the parser built it, with its line numbers, and the module's Configure
// judges it. `path` is optional: without it the host starts
// "teldrix-<kind>" from its own folder; a relative path is taken from the
// configuration file's folder.
#ifndef TELDRIX_HOST_HOST_CONFIG_H_
#define TELDRIX_HOST_HOST_CONFIG_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "yaml/node.h"
#include "yaml/type.h"

namespace host {

struct ModuleEntry {
  std::string name;
  std::string kind;
  std::string path;
  // The options block; of kind yaml::kNoKind when the entry has none.
  yaml::Node options;
  // The line handed to Configure: where the options block starts, or the
  // entry itself when it has none.
  int line = 0;

  static yaml::FieldTable YamlFields();
};

struct HostConfig {
  std::vector<ModuleEntry> modules;

  static yaml::FieldTable YamlFields();
};

// Reads and checks the file at `path`. `exeDir` is the folder of the host's
// own executable, where modules without a `path` are looked for. Errors
// begin with the file's path ("demo.yaml: line 4: ...").
base::Error LoadHostConfig(const std::string& path, const std::string& exeDir, HostConfig* out);

// As LoadHostConfig, from text; relative module paths are taken from
// `baseDir`. Errors begin with "line N: ".
base::Error ParseHostConfig(const std::string& text, const std::string& baseDir, const std::string& exeDir,
                            HostConfig* out);

}  // namespace host

#endif  // TELDRIX_HOST_HOST_CONFIG_H_

/*
 * Turns a YAML host configuration into a checked list of module entries. Both entry points, one
 * taking text and one a file, parse into a node tree and pass it to one shared routine. That
 * routine decodes the tree strictly through the field tables below, then walks the raw tree again
 * for line numbers, checks names and kinds, and fills in executable paths. The first problem found
 * ends the work.
 */
#include "host/host_config.h"

#include <filesystem>
#include <set>
#include <utility>

#include "sdk/model/vocab.h"
#include "sdk/module/config.h"
#include "yaml/decode.h"
#include "yaml/parse.h"

namespace host {
namespace {

namespace fs = std::filesystem;

base::Error fromDocument(const yaml::Node& doc, const std::string& baseDir, const std::string& exeDir,
                         HostConfig* out) {
  *out = HostConfig{};
  if (doc.IsZero() || doc.content.empty()) return base::Error::New("the file holds no configuration");
  // The same strict decoding a module applies to its own options.
  module::Config whole;
  whole.Options = doc.content[0];
  if (base::Error err = whole.Decode(out)) return err;
  if (out->modules.empty()) return base::Error::New("no modules are configured");

  // The lines of the entries, for those without options.
  std::vector<int> lines;
  const yaml::Node& root = doc.content[0];
  // A mapping node holds keys and values in turn, so the key is at i and its value at i + 1.
  for (size_t i = 0; i + 1 < root.content.size(); i += 2) {
    if (root.content[i].value != "modules") continue;
    for (const yaml::Node& item : root.content[i + 1].content) lines.push_back(item.line);
  }

  std::set<std::string> names;
  for (size_t i = 0; i < out->modules.size(); ++i) {
    ModuleEntry& m = out->modules[i];
    int entryLine = i < lines.size() ? lines[i] : 0;
    m.line = m.options.IsZero() ? entryLine : m.options.line;
    if (base::Error err = model::ModuleID(m.name).Validate()) {
      // The name is what failed here, so the entry is identified by its position, counted from 1.
      return base::Wrapf(err, "line {}: module {}: ", entryLine, i + 1);
    }
    if (!names.insert(m.name).second) return base::Errorf("line {}: module name {:?} is used twice", entryLine, m.name);
    if (m.kind.empty()) return base::Errorf("line {}: module {:?} has no kind", entryLine, m.name);
    if (m.path.empty()) {
      // With exeDir "/opt/bin" and kind "kafka" this gives "/opt/bin/teldrix-kafka".
      m.path = (fs::path(exeDir) / ("teldrix-" + m.kind)).string();
    } else if (fs::path(m.path).is_relative()) {
      // From baseDir "/etc/t", "../bin/m" becomes "/etc/bin/m"; an absolute path stays as written.
      m.path = (fs::path(baseDir) / m.path).lexically_normal().string();
    }
  }
  return {};
}

}  // namespace

yaml::FieldTable ModuleEntry::YamlFields() {
  return yaml::Fields({
      yaml::Field("name", &ModuleEntry::name),
      yaml::Field("kind", &ModuleEntry::kind),
      yaml::Field("path", &ModuleEntry::path),
      yaml::Field("options", &ModuleEntry::options),
      yaml::Internal(&ModuleEntry::line),
  });
}

yaml::FieldTable HostConfig::YamlFields() { return yaml::Fields({yaml::Field("modules", &HostConfig::modules)}); }

base::Error ParseHostConfig(const std::string& text, const std::string& baseDir, const std::string& exeDir,
                            HostConfig* out) {
  yaml::Node doc;
  if (base::Error err = yaml::Parse(text, &doc)) return err;
  return fromDocument(doc, baseDir, exeDir, out);
}

base::Error LoadHostConfig(const std::string& path, const std::string& exeDir, HostConfig* out) {
  yaml::Node doc;
  if (base::Error err = yaml::ParseFile(path, &doc)) return err;
  const fs::path dir = fs::path(path).parent_path();
  // A bare file name such as "demo.yaml" has an empty parent path, so the current folder stands
  // in.
  const std::string baseDir = dir.empty() ? std::string(".") : dir.string();
  return base::Wrapf(fromDocument(doc, baseDir, exeDir, out), "{}: ", path);
}

}  // namespace host

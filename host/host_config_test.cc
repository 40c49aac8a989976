/*
 * Feeds small YAML texts to the parser and checks the resulting entries, the exact lines they
 * carry and the start of each refusal. One last case goes through the file loader, to see that its
 * error names the file.
 */
#include "host/host_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace host {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(HostConfigTest, ModulesWithTheirOptionsTreeAndLines) {
  HostConfig c;
  base::Error err = ParseHostConfig(
      "# two clusters\n"
      "modules:\n"
      "  - name: local\n"
      "    kind: kafka\n"
      "    options:\n"
      "      brokers: [127.0.0.1:39091]\n"
      "      interval: 5s\n"
      "  - name: other.b\n"
      "    kind: kafka\n"
      "    path: bin/teldrix-kafka\n"
      "  - name: abs\n"
      "    kind: kafka\n"
      "    path: /opt/teldrix-kafka\n",
      "/etc/teldrix", "/usr/bin", &c);
  // The checks below index into the list, so a failed parse or a wrong count must end the test
  // here.
  ASSERT_FALSE(err) << err;
  ASSERT_EQ(c.modules.size(), 3u);

  const ModuleEntry& local = c.modules[0];
  EXPECT_EQ(local.name, "local");
  EXPECT_EQ(local.kind, "kafka");
  // No path was given, so it comes from the executable folder and the kind.
  EXPECT_EQ(local.path, "/usr/bin/teldrix-kafka");
  // The block as the parser built it: a mapping starting on line 6, whose
  // values keep their own lines.
  EXPECT_EQ(local.line, 6);
  ASSERT_EQ(local.options.kind, yaml::kMapping);
  // Two keys and their two values, alternating: the value of the second key is at index 3.
  ASSERT_EQ(local.options.content.size(), 4u);
  EXPECT_EQ(local.options.content[0].value, "brokers");
  EXPECT_EQ(local.options.content[3].value, "5s");
  EXPECT_EQ(local.options.content[3].line, 7);

  // Without options: nothing to send, and the entry's own line.
  EXPECT_EQ(c.modules[1].options.kind, yaml::kNoKind);
  EXPECT_EQ(c.modules[1].line, 8);
  // The relative path is joined to the base folder passed in, not to the executable folder.
  EXPECT_EQ(c.modules[1].path, "/etc/teldrix/bin/teldrix-kafka");
  EXPECT_EQ(c.modules[2].path, "/opt/teldrix-kafka");
}

TEST(HostConfigTest, Refusals) {
  struct refusal {
    const char* text;
    const char* want;
  } cases[] = {
      {"", "the file holds no configuration"},
      {"modules: []\n", "no modules are configured"},
      {"module:\n  - name: a\n", "line 1: unknown option \"module\""},
      {"modules:\n  - name: a\n    kind: kafka\n    option: {}\n",
       "line 4: unknown option \"modules[0].option\" (want kind, name, options, path)"},
      {"modules:\n  - name: Local\n    kind: kafka\n", "line 2: module 1: "},
      {"modules:\n  - name: a\n    kind: kafka\n  - name: a\n    kind: kafka\n",
       "line 4: module name \"a\" is used twice"},
      {"modules:\n  - name: a\n", "line 2: module \"a\" has no kind"},
      {"modules:\n  - name: a\n    kind: [x\n", "line "},
  };
  for (const refusal& tc : cases) {
    // A fresh result for each case, so nothing carries over from the one before.
    HostConfig c;
    base::Error err = ParseHostConfig(tc.text, ".", ".", &c);
    EXPECT_THAT(err.Text(), StartsWith(tc.want)) << tc.text;
  }
}

TEST(HostConfigTest, FileErrorsNameTheFile) {
  HostConfig c;
  base::Error err = LoadHostConfig("/nonexistent/host.yaml", ".", &c);
  EXPECT_THAT(err.Text(), HasSubstr("/nonexistent/host.yaml"));
}

}  // namespace
}  // namespace host

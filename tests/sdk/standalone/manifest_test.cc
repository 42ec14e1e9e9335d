/*
 * Tests the reading of the executable's name from plugin.json. GetStringValueFromJSON is tried on
 * one file at a time, including malformed, oversized and non-regular ones.
 * GetExecutableFromPluginJSON is then tried on a directory with a manifest at its root, in its
 * "datasource" folder, in both or in neither. Every case works in its own scratch directory, so no
 * manifest carries over to the next.
 */
#include "sdk/standalone/manifest.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace vontra::sdk::standalone {
namespace {

using ::testing::HasSubstr;

TEST(GetStringValueFromJSON, ReadsNonEmptyTextMembersOnly) {
  struct Case {
    const char* content;  // nullptr: no file
    std::string want;     // the value, or a part of the error
    bool ok;
  };
  // When a key is repeated the last value wins, so "old" then "new" gives "new". An absent member,
  // an empty string and a number all end in the same "is missing" error.
  const Case cases[] = {
      {R"({"id":"x","executable":"gpx_x"})", "gpx_x", true},
      {R"({"executable":"old","executable":"new"})", "new", true},
      {R"({"id":"x"})", "plugin.json is missing: executable", false},
      {R"({"executable":""})", "plugin.json is missing: executable", false},
      {R"({"executable":7})", "plugin.json is missing: executable", false},
      {R"(["executable"])", "not a JSON object", false},
      {R"({"executable":)", "decode ", false},
      {nullptr, "no such file or directory", false},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.content) dir.Write("plugin.json", c.content);
    auto got = GetStringValueFromJSON(dir / "plugin.json", "executable");
    ASSERT_EQ(got.ok(), c.ok) << (c.content ? c.content : "no file");
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_THAT(got.error().Message(), HasSubstr(c.want));
    }
  }
}

TEST(GetStringValueFromJSON, RefusesWhatIsNoSmallRegularFile) {
  ScratchDir dir;
  // The padding alone is kMaxManifestBytes long, so the JSON around it pushes the file past the
  // limit. The text is otherwise valid and names an executable, which leaves size as the one
  // reason to refuse it.
  dir.Write("plugin.json", R"({"executable":"x","pad":")" + std::string(kMaxManifestBytes, 'a') + "\"}");
  auto got = GetStringValueFromJSON(dir / "plugin.json", "executable");
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().Message(), HasSubstr("larger than"));

  // A FIFO nobody writes to is refused at once instead of waited on.
  ScratchDir fifo;
  ASSERT_EQ(::mkfifo((fifo / "plugin.json").c_str(), 0600), 0);
  got = GetStringValueFromJSON(fifo / "plugin.json", "executable");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "read " + fifo.path() + "/plugin.json: not a regular file");
}

TEST(GetExecutableFromPluginJSON, RootManifestThenDatasourceFolder) {
  struct Case {
    const char* root;        // nullptr: no manifest in the directory
    const char* datasource;  // nullptr: none in "datasource"
    std::string want;
    bool ok;
  };
  // The root manifest wins when it names an executable. Otherwise the datasource one is used, and
  // its value must start with "../", which is taken off: "../gpx_x" gives "gpx_x". The test is on
  // the text, not on the resolved path, so "./../gpx_x" is refused although it leads to the same
  // file.
  const Case cases[] = {
      {R"({"executable":"gpx_x"})", R"({"executable":"../other"})", "gpx_x", true},
      {nullptr, R"({"executable":"../gpx_x"})", "gpx_x", true},
      {R"({"id":"x"})", R"({"executable":"../gpx_x"})", "gpx_x", true},
      {nullptr, R"({"executable":"gpx_x"})", "datasource should reference executable in root folder", false},
      {nullptr, R"({"executable":"./../gpx_x"})", "datasource should reference executable in root folder", false},
      // Nothing usable in either: the root manifest's own failure is the answer.
      {R"({"id":"x"})", R"({"id":"x"})", "plugin.json is missing: executable", false},
      {nullptr, nullptr, "/plugin.json: no such file or directory", false},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.root) dir.Write("plugin.json", c.root);
    if (c.datasource) dir.Write("datasource/plugin.json", c.datasource);
    auto got = GetExecutableFromPluginJSON(dir.path());
    ASSERT_EQ(got.ok(), c.ok) << c.want;
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_THAT(got.error().Message(), HasSubstr(c.want));
      if (!c.root) {
        // The substring "/plugin.json: no such file or directory" would also match the datasource
        // path, so this second check is what proves that the root's failure was reported.
        EXPECT_THAT(got.error().Message(), ::testing::Not(HasSubstr("datasource/plugin.json")));
      }
    }
  }
}

}  // namespace
}  // namespace vontra::sdk::standalone

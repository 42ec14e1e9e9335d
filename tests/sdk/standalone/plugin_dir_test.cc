/*
 * Checks the search for a plugin's directory. PluginSearchRoot picks the starting point from a
 * working directory, and FindPluginDir walks down from a root to the first plugin.json with the
 * wanted id. The trees are built in scratch directories and the expected results are given
 * relative to them. The order of the walk is tested as well, because it decides the answer when
 * several manifests match.
 */
#include "sdk/standalone/plugin_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "fixture.h"

namespace vontra::sdk::standalone {
namespace {

constexpr char kId[] = "vontra-meridaldb-datasource";
// The id here has to stay equal to kId, or the searches below find nothing; kOther differs from it
// in the id alone.
const std::string kOurs = R"({"id":"vontra-meridaldb-datasource","executable":"x"})";
const std::string kOther = R"({"id":"someone-else","executable":"x"})";

TEST(PluginSearchRoot, PkgGoesUpAndDistIsPreferred) {
  struct Case {
    std::vector<std::string> dirs;  // made below the scratch directory
    std::string cwd;                // relative to it
    std::string want;               // relative to it; "" is the scratch directory itself
  };
  // A last component of exactly "pkg" is dropped once, so "pkg/pkg" gives "pkg" and "pkgs" stays.
  // After that a "dist" directory inside the result is preferred: "pkg" goes up to the scratch
  // directory and then into its "dist".
  const Case cases[] = {
      {{"pkg", "dist"}, "pkg", "dist"},
      {{"pkg", "dist"}, "pkg/", "dist"},
      {{"pkg"}, "pkg", ""},
      {{"dist"}, "", "dist"},
      {{"src", "src/dist"}, "src", "src/dist"},
      {{"pkg/pkg"}, "pkg/pkg", "pkg"},
      {{"pkgs", "dist"}, "pkgs", "pkgs"},
  };
  for (const auto& c : cases) {
    ScratchDir tree;
    for (const auto& d : c.dirs) tree.MakeDir(d);
    const std::string want = c.want.empty() ? tree.path() : tree / c.want;
    EXPECT_EQ(PluginSearchRoot(c.cwd.empty() ? tree.path() : tree / c.cwd), want) << c.cwd;
  }
}

TEST(FindPluginDir, FirstMatchingManifestDepthFirstInLexicalOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    // No value means that nothing matches, which the search reports as success with an empty
    // result.
    std::optional<std::string> want;  // relative; "" is the root itself
  };
  // Names in one directory are taken in byte order, files and directories together: "a" sorts
  // before "plugin.json", so a/plugin.json wins over the root's own manifest. a/z comes before b
  // because a is walked to its end first. The case with "b" and "B" needs a file system that tells
  // upper from lower case.
  const Case cases[] = {
      {"manifest at the root", {{"plugin.json", kOurs}}, ""},
      {"other ids are passed over", {{"a/plugin.json", kOther}, {"b/plugin.json", kOurs}}, "b"},
      {"a subdirectory before a later file", {{"a/plugin.json", kOurs}, {"plugin.json", kOurs}}, "a"},
      {"depth first", {{"a/z/plugin.json", kOurs}, {"b/plugin.json", kOurs}}, "a/z"},
      {"byte order: upper case first", {{"b/plugin.json", kOurs}, {"B/plugin.json", kOurs}}, "B"},
      {"unreadable manifests are passed over",
       {{"a/plugin.json", "{not json"}, {"b/plugin.json", R"({"id":7})"}, {"c/plugin.json", kOurs}},
       "c"},
      {"a directory named plugin.json is walked", {{"plugin.json/plugin.json", kOurs}}, "plugin.json"},
      {"only the exact file name", {{"a/plugin.json.bak", kOurs}, {"a/Plugin.json", kOurs}}, std::nullopt},
      {"no manifest at all", {{"README.md", "x"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    ScratchDir tree;
    for (const auto& [rel, text] : c.files) tree.Write(rel, text);
    auto got = FindPluginDir(tree.path(), kId);
    // Asserted for the cases without a match too: manifests that cannot be parsed must not turn
    // the walk into an error.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    if (!c.want) {
      EXPECT_FALSE(got->has_value()) << c.name;
    } else {
      ASSERT_TRUE(got->has_value()) << c.name;
      // Compared as paths, so a doubled separator does not make equal directories differ.
      EXPECT_EQ(std::filesystem::path(**got), std::filesystem::path(c.want->empty() ? tree.path() : tree / *c.want))
          << c.name;
    }
  }
}

TEST(FindPluginDir, SymbolicLinksToDirectoriesAreNotFollowed) {
  ScratchDir tree;
  ScratchDir elsewhere;
  elsewhere.Write("plugin.json", kOurs);
  // The linked directory holds a matching manifest, so following the link would give a result
  // where none is expected.
  std::filesystem::create_directory_symlink(elsewhere.path(), tree / "linked");
  // A loop would never end if links were followed.
  std::filesystem::create_directory_symlink(tree.path(), tree / "loop");
  auto got = FindPluginDir(tree.path(), kId);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_FALSE(got->has_value());
}

TEST(FindPluginDir, WalkFailuresAreErrors) {
  ScratchDir tree;
  // A missing root is an error, unlike an existing tree without a match.
  auto missing = FindPluginDir(tree / "nowhere", kId);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().Message(), ::testing::HasSubstr("no such file or directory"));

  if (::geteuid() != 0) {  // root reads every directory
    tree.Write("a/x", "");
    ::chmod((tree / "a").c_str(), 0);
    // The mode is put back right after the search and before the assertions, so that ScratchDir
    // can still delete the tree if one of them ends the test.
    auto locked = FindPluginDir(tree.path(), kId);
    ::chmod((tree / "a").c_str(), 0700);
    ASSERT_FALSE(locked.ok());
    EXPECT_THAT(locked.error().Message(), ::testing::HasSubstr("permission denied"));
  }
}

}  // namespace
}  // namespace vontra::sdk::standalone

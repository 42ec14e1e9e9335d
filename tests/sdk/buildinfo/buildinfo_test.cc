#include <cstdio>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/buildinfo/build_info.h"
#include "sdk/buildinfo/command_line.h"
#include "sdk/buildinfo/info_mode.h"

namespace vontra::sdk::buildinfo {
namespace {

using ::testing::MatchesRegex;

TEST(BuildInfo, DecodeAndEncode) {
  auto info = DecodeInfo(R"({"time":1791906673894,"pluginID":"vontra-meridaldb-datasource","version":"1.0.9"})");
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->Time, 1791906673894);
  EXPECT_EQ(info->PluginID, "vontra-meridaldb-datasource");
  EXPECT_EQ(info->Version, "1.0.9");
  EXPECT_EQ(EncodeInfo(*info), R"({"time":1791906673894,"pluginID":"vontra-meridaldb-datasource","version":"1.0.9"})");

  // Keys match without regard to case; unknown keys and nulls change nothing.
  auto loose = DecodeInfo(R"({"Version":"2.0","PLUGINID":"p","time":null,"commit":"abc"})");
  ASSERT_TRUE(loose.ok());
  EXPECT_EQ(loose->Version, "2.0");
  EXPECT_EQ(loose->PluginID, "p");
  // Zero and empty members are left out.
  EXPECT_EQ(EncodeInfo(*loose), R"({"pluginID":"p","version":"2.0"})");
  EXPECT_EQ(EncodeInfo(Info{}), "{}");
  EXPECT_EQ(EncodeInfo(Info{.Time = 5, .PluginID = "<a&b>", .Version = ""}),
            R"({"time":5,"pluginID":"\u003ca\u0026b\u003e"})");

  for (const char* bad : {"", "[]", "{", R"({"time":"soon"})", R"({"time":1.5})", R"({"version":2})"}) {
    EXPECT_FALSE(DecodeInfo(bad).ok()) << bad;
  }
}

TEST(BuildInfo, MissingWhenNotLinkedIn) {
  // This test program does not define the link-time text.
  auto info = GetBuildInfo();
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().Message(), "build info was not set when this was compiled");
  EXPECT_EQ(BuildCommit(), "unknown");
}

TEST(CommandLine, ParsesAsTheStandardOptionParser) {
  struct Case {
    std::vector<std::string> args;
    CommandLineOptions want;
  };
  const Case cases[] = {
      {{}, {}},
      {{"-version"}, {.BuildInfo = false, .Version = true, .Standalone = false}},
      {{"--buildinfo"}, {.BuildInfo = true, .Version = false, .Standalone = false}},
      {{"-standalone=true", "-version=0"}, {.BuildInfo = false, .Version = false, .Standalone = true}},
      {{"-version", "-version=F"}, {}},
      {{"-version=T"}, {.BuildInfo = false, .Version = true, .Standalone = false}},
      // Parsing stops at the first argument that is not an option, and after "--".
      {{"run", "-version"}, {}},
      {{"-", "-version"}, {}},
      {{"--", "-version"}, {}},
      {{"-standalone", "x", "-bogus"}, {.BuildInfo = false, .Version = false, .Standalone = true}},
  };
  for (const Case& c : cases) {
    auto got = ParseCommandLine(c.args);
    ASSERT_TRUE(got.ok()) << (c.args.empty() ? "" : c.args.front()) << ": " << got.error().Message();
    EXPECT_EQ(got->BuildInfo, c.want.BuildInfo);
    EXPECT_EQ(got->Version, c.want.Version);
    EXPECT_EQ(got->Standalone, c.want.Standalone);
  }
}

TEST(CommandLine, ErrorsAndHelp) {
  struct Case {
    std::string arg;
    std::string message;
  };
  for (const Case& c : {Case{"-bogus", "flag provided but not defined: -bogus"},
                        Case{"--bogus=1", "flag provided but not defined: -bogus"},
                        Case{"-version=yes", "invalid boolean value \"yes\" for -version: parse error"},
                        Case{"-version=", "invalid boolean value \"\" for -version: parse error"},
                        Case{"---version", "bad flag syntax: ---version"}, Case{"-=x", "bad flag syntax: -=x"},
                        Case{"-h", "flag: help requested"}, Case{"-help", "flag: help requested"}}) {
    auto got = ParseCommandLine(std::vector<std::string>{c.arg});
    ASSERT_FALSE(got.ok()) << c.arg;
    EXPECT_EQ(got.error().Message(), c.message);
  }
  EXPECT_TRUE(errors::Is(ParseCommandLine(std::vector<std::string>{"-h"}).error(), ErrHelp()));
}

TEST(CommandLine, Usage) {
  EXPECT_EQ(Usage("/opt/plugin"),
            "Usage of /opt/plugin:\n"
            "  -buildinfo\n    \tprint build info and exit\n"
            "  -standalone\n    \tshould this run standalone\n"
            "  -version\n    \tprint version and exit\n");
}

TEST(CommandLine, ProcessArgumentsStartWithTheProgram) {
  const auto args = ProcessArguments();
  ASSERT_FALSE(args.empty());
  EXPECT_THAT(args.front(), MatchesRegex(".*vontra_buildinfo_tests(_asan)?"));
}

std::string RunCaptured(const std::vector<std::string>& args, errors::Error* err) {
  std::FILE* out = std::tmpfile();
  *err = RunInfoMode(args, out);
  std::rewind(out);
  std::string text;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  std::fclose(out);
  return text;
}

TEST(RunInfoMode, NeedsAnOptionAndTheLinkTimeText) {
  errors::Error err;
  EXPECT_EQ(RunCaptured({}, &err), "");
  EXPECT_EQ(err.Message(), "build info mode not enabled");
  EXPECT_EQ(RunCaptured({"-standalone"}, &err), "");
  EXPECT_EQ(err.Message(), "build info mode not enabled");
  EXPECT_EQ(RunCaptured({"-version"}, &err), "");
  EXPECT_EQ(err.Message(), "get build info: build info was not set when this was compiled");
}

TEST(StandardLogLine, DateTimeThenTheMessage) {
  EXPECT_THAT(StandardLogLine("get build info: x"),
              MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} get build info: x\n"));
  EXPECT_THAT(StandardLogLine("done\n"), MatchesRegex(".* done\n"));
}

}  // namespace
}  // namespace vontra::sdk::buildinfo

/*
 * Tests the writing and removal of "standalone.txt" and "pid.txt". The tests look at content,
 * permission bits and directory entries afterwards, because what is left on disk matters as much
 * as the returned error. The write functions and the clean-up functions return an error value that
 * is false on success, hence the many EXPECT_FALSE lines. Files left by an earlier run, symbolic
 * links and a directory in a file's place are set up beforehand.
 */
#include "sdk/standalone/standalone_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture.h"

namespace vontra::sdk::standalone {
namespace {

// A file that cannot be opened gives an empty string, so callers compare with non-empty text.
std::string Content(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // The mask drops the file type and keeps the permission, set-ID and sticky bits. A path that
  // cannot be examined gives 0.
  return st.st_mode & 07777;
}

TEST(StandaloneFiles, WrittenOwnerOnlyAndRemovedQuietly) {
  ScratchDir dir;
  // A file left by an earlier run, readable by everyone, is replaced and closed to others.
  dir.Write("pid.txt", "123456789");
  ::chmod((dir / "pid.txt").c_str(), 0644);

  ASSERT_FALSE(CreateStandaloneAddressFile("127.0.0.1:9000", dir.path()));
  ASSERT_FALSE(CreateStandalonePIDFile(42, dir.path()));
  EXPECT_EQ(Content(dir / "standalone.txt"), "127.0.0.1:9000");
  // The earlier content was longer, so a write without truncation would leave "423456789" here.
  EXPECT_EQ(Content(dir / "pid.txt"), "42");
  EXPECT_EQ(Mode(dir / "standalone.txt"), 0600u);
  EXPECT_EQ(Mode(dir / "pid.txt"), 0600u);

  for (int round = 0; round < 2; ++round) {  // the second time there is nothing to delete
    EXPECT_FALSE(CleanupStandaloneAddressFile(dir.path())) << round;
    EXPECT_FALSE(CleanupStandalonePIDFile(dir.path())) << round;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(StandaloneFiles, APlantedLinkIsReplacedNotWrittenThrough) {
  ScratchDir dir;
  dir.Write("victim", "keep me");
  ::chmod((dir / "victim").c_str(), 0644);
  for (const char* name : {"standalone.txt", "pid.txt"}) {
    std::filesystem::create_symlink(dir / "victim", dir / name);
  }
  std::filesystem::create_symlink(dir / "nowhere", dir / ".dangling");  // a link to no file at all

  ASSERT_FALSE(CreateStandaloneAddressFile("127.0.0.1:9000", dir.path()));
  ASSERT_FALSE(CreateStandalonePIDFile(42, dir.path()));
  EXPECT_EQ(Content(dir / "victim"), "keep me");
  // The mode is checked as well as the content, since closing the file to others through the link
  // would turn 0644 into 0600.
  EXPECT_EQ(Mode(dir / "victim"), 0644u);
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "standalone.txt"));
  EXPECT_EQ(Content(dir / "standalone.txt"), "127.0.0.1:9000");
  EXPECT_EQ(Content(dir / "pid.txt"), "42");
  EXPECT_EQ(Mode(dir / "pid.txt"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  // Nothing is left beside them.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  // The four are "victim", "standalone.txt", "pid.txt" and ".dangling"; a temporary file left
  // behind would make five.
  EXPECT_EQ(entries, 4u);
}

TEST(StandaloneFiles, FailuresNameTheFile) {
  ScratchDir dir;
  auto err = CreateStandaloneAddressFile(":1", dir / "missing");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "open " + dir.path() + "/missing/standalone.txt: no such file or directory");
  dir.Write("pid.txt/keep", "");  // a directory in the file's place cannot be removed as a file
  err = CleanupStandalonePIDFile(dir.path());
  ASSERT_TRUE(err);
  // rfind with position 0 tests for a prefix; the system's reason after it is left open.
  EXPECT_EQ(err.Message().rfind("remove " + dir.path() + "/pid.txt: ", 0), 0u) << err.Message();
}

}  // namespace
}  // namespace vontra::sdk::standalone

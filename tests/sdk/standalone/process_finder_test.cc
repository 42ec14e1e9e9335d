/*
 * Tests the search for running copies of a plugin's executable and their ending. Real child
 * processes are started from copies of sleep(1), the finder is pointed at a plugin directory, and
 * the way each child ended shows whether it was signalled. Start returns a child once it runs its
 * program, and EndedBy collects it, so each started child should pass through both. Kill notices
 * are read from standard error and failures from standard output.
 */
#include "sdk/standalone/process_finder.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fixture.h"

namespace vontra::sdk::standalone {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A plugin directory whose manifest names "victim", a copy of sleep(1).
class PluginDir {
 public:
  PluginDir() {
    dir_.Write("plugin.json", R"({"id":"x","executable":"victim"})");
    CopySleep(exe());
    ::chmod(dir_.path().c_str(), 0755);  // so that another user can run it too
  }
  std::string path() const { return dir_.path(); }
  std::string exe() const { return dir_ / "victim"; }
  // A real binary is copied because /proc/<pid>/exe leads to the file being run; for a script it
  // would lead to the interpreter.
  static void CopySleep(const std::string& to) {
    fs::copy_file("/bin/sleep", to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(0755));
  }

 private:
  ScratchDir dir_;
};

// Applied in the child between fork and exec, so the test process keeps its own signal handling
// and user.
struct Options {
  bool ignore_term = false;
  std::optional<uid_t> uid;
};

// Runs `exe` under the name `argv0` for 30 seconds; returns once it has been exec'd.
pid_t Start(const std::string& exe, const std::string& argv0, Options options = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // An ignored signal stays ignored across exec, whereas a handler would be reset, so this is
    // enough to make sleep(1) deaf to SIGTERM.
    if (options.ignore_term) ::signal(SIGTERM, SIG_IGN);
    // If the switch of user fails the child must not go on, or it would run as the test's own user
    // and count as a fair target.
    if (options.uid && ::setuid(*options.uid) != 0) ::_exit(126);
    ::execl(exe.c_str(), argv0.c_str(), "30", nullptr);
    ::_exit(127);
  }
  struct stat want {};
  ::stat(exe.c_str(), &want);
  const std::string proc_exe = "/proc/" + std::to_string(pid) + "/exe";
  // Until exec has happened the link still leads to the test binary, so device and inode are
  // compared with the wanted file. The wait is at most about 400 times 5ms, or 2 seconds, after
  // which the ID is returned all the same.
  for (int i = 0; i < 400; ++i) {
    struct stat st {};
    if (::stat(proc_exe.c_str(), &st) == 0 && st.st_ino == want.st_ino && st.st_dev == want.st_dev) break;
    std::this_thread::sleep_for(5ms);
  }
  return pid;
}

// The signal that ended `pid` within `timeout`; 0 when it still runs (it is then killed).
int EndedBy(pid_t pid, std::chrono::milliseconds timeout = 3s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // The child is polled before the clock is looked at, so even a timeout of 0ms notices one that
  // has already ended.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return 0;
    }
    std::this_thread::sleep_for(5ms);
  }
  // A child that exited by itself gives -1, which keeps it apart from both a signal number and the
  // 0 of a survivor.
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

TEST(FindAndKillCurrentPlugin, EndsCopiesOfTheManifestExecutableOnly) {
  PluginDir dir;
  const pid_t copy = Start(dir.exe(), "victim");
  // Its command line holds the executable's whole path, but it runs another file.
  const pid_t namesake = Start("/bin/sleep", dir.exe());
  const bool root = ::geteuid() == 0;
  // Only root may switch to another user, so without it this part of the test is left out and -1
  // is never used as a process ID.
  const pid_t foreign = root ? Start(dir.exe(), "victim", {.ignore_term = false, .uid = 65534}) : -1;

  ::testing::internal::CaptureStderr();
  FindAndKillCurrentPlugin(dir.path());
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(EndedBy(copy), SIGTERM);
  EXPECT_EQ(EndedBy(namesake, 0ms), 0) << "a process that only names the executable was ended";
  if (root) {
    EXPECT_EQ(EndedBy(foreign, 0ms), 0) << "another user's process was ended";
  }
  const std::string stamp = R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} )";
  // The pattern has to match the whole log, so it also proves that exactly one process was
  // reported.
  EXPECT_THAT(log, ::testing::MatchesRegex(stamp + "Killing process: " + std::to_string(copy) + "\n"));
}

TEST(FindAndKillCurrentPlugin, CopyIgnoringTerminationIsKilledAfterTheGrace) {
  PluginDir dir;
  const pid_t stubborn = Start(dir.exe(), "victim", {.ignore_term = true, .uid = std::nullopt});
  auto found = FindProcessesRunning(dir.exe());
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_THAT(*found, ::testing::ElementsAre(stubborn));
  // SIGTERM has no effect on this child, so SIGKILL must follow once the 200ms are over. Had
  // EndedBy needed to kill it, the result would be 0 and not SIGKILL.
  EndProcesses(dir.exe(), *found, 200ms);
  EXPECT_EQ(EndedBy(stubborn), SIGKILL);
}

TEST(FindAndKillCurrentPlugin, CopyOfAReplacedExecutableStillCounts) {
  PluginDir dir;
  const pid_t old_build = Start(dir.exe(), "victim");
  // A rebuild puts a new file in the old one's place; the running copy keeps the old file.
  PluginDir::CopySleep(dir.exe() + ".new");
  // The rename swaps only the directory entry. The running copy keeps its old inode, so a
  // comparison with the inode now at that path would miss it.
  fs::rename(dir.exe() + ".new", dir.exe());
  auto found = FindProcessesRunning(dir.exe());
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_THAT(*found, ::testing::ElementsAre(old_build));
  EXPECT_EQ(EndedBy(old_build, 0ms), 0);
}

TEST(FindAndKillCurrentPlugin, AManifestNamingAnotherProgramEndsNothing) {
  ScratchDir outside;
  const std::string other = outside / "other";
  PluginDir::CopySleep(other);
  struct Case {
    const char* name;
    std::string executable;
  };
  // The first three names all lead to the program the bystander runs, by an absolute path, by ".."
  // and by a symbolic link. The fourth lies inside the plugin directory but is no regular file.
  const Case cases[] = {
      {"absolute path", other},
      {"climbing out", "../" + fs::path(outside.path()).filename().string() + "/other"},
      {"link leading out", "link"},
      {"directory", "sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t bystander = Start(other, "other");
    ScratchDir dir;
    fs::create_symlink(other, dir / "link");
    dir.MakeDir("sub");
    dir.Write("plugin.json", R"({"executable":")" + c.executable + R"("})");
    ::testing::internal::CaptureStdout();
    FindAndKillCurrentPlugin(dir.path());
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                ::testing::MatchesRegex("Error finding processes the executable \".*\" in plugin.json is not a "
                                        "file inside the plugin directory .*\n"));
    EXPECT_EQ(EndedBy(bystander, 100ms), 0) << "another program's process was ended";
  }
}

TEST(FindAndKillCurrentPlugin, ReportsWhatItCannotDo) {
  ScratchDir empty;
  ::testing::internal::CaptureStdout();
  FindAndKillCurrentPlugin(empty.path());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "missing executable in plugin.json (standalone)");

  // The manifest names a file that is not there: nothing can be running it.
  empty.Write("plugin.json", R"({"executable":"gone"})");
  ::testing::internal::CaptureStdout();
  FindAndKillCurrentPlugin(empty.path());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error finding processes stat " + empty.path() + "/gone: no such file or directory\n");
}

}  // namespace
}  // namespace vontra::sdk::standalone

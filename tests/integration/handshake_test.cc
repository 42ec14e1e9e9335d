// The process as the host starts it, up to and including the handshake line: the cookie, the
// command-line options, the handshake fields and the set-up failures that end it.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/integration/plugin_under_test.h"

namespace vontra::integration {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Launches the plugin executable with chosen environments and arguments and checks what a host
// would see: exit status, both output streams, the handshake fields and the socket on disk. Most
// tests go through Launch and then either Wait() for a process that should end or ReadHandshake()
// for one that should serve. The closed-pipe test forks by hand, because it needs a standard
// output that nobody can read. Each test that expects or rules out a socket points the plugin at a
// temporary directory of its own, so leftovers show up as entries there.
TEST(ProcessEntry, WithoutTheCookieExplainsAndExits1WithoutASocket) {
  // The empty string stands for a variable that is not set at all. The other two show that the
  // comparison is exact: a longer value with the right beginning fails, and so does a different
  // case.
  for (std::string cookie : {"", "datasourcex", "Datasource"}) {
    SCOPED_TRACE(cookie);
    TempDir dir;
    std::map<std::string, std::string> env{{"PLUGIN_UNIX_SOCKET_DIR", dir.path()}};
    if (!cookie.empty()) env["vontra_plugin_type"] = cookie;
    auto plugin = Launch(Opts(env, {}, false));
    EXPECT_EQ(plugin->Wait(), 1);
    EXPECT_THAT(plugin->Stderr(), HasSubstr("This binary is a plugin. These are not meant to be executed directly.\n"
                                            "Please execute the program that consumes these plugins, which will\n"
                                            "load any plugins automatically\n"));
    EXPECT_EQ(plugin->Stdout(), "");
    EXPECT_TRUE(dir.Entries().empty());
  }
}

TEST(ProcessEntry, BuildInformationOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string json = R"({"time":1791906673894,"pluginID":"vontra-meridaldb-datasource","version":"1.0.9"})";
  // One dash and two mean the same, -version wins even when it follows -buildinfo, and "=false"
  // switches an option off again, so the last case prints the JSON.
  for (const Case& c :
       {Case{{"-version"}, "1.0.9\n"}, Case{{"--version"}, "1.0.9\n"}, Case{{"-buildinfo"}, json + "\n"},
        Case{{"-buildinfo", "-version"}, "1.0.9\n"}, Case{{"-version=false", "-buildinfo=true"}, json + "\n"}}) {
    SCOPED_TRACE(c.args.front());
    // Started by hand: no cookie is needed to print the version.
    auto plugin = Launch(Opts({}, c.args, false));
    EXPECT_EQ(plugin->Wait(), 0);
    EXPECT_EQ(plugin->Stdout(), c.out);
  }
}

TEST(ProcessEntry, UndefinedOptionsPrintTheUsageAndExit2HelpExits0) {
  const std::string usage = "Usage of " + PluginBinary() +
                            ":\n  -buildinfo\n    \tprint build info and exit\n"
                            "  -standalone\n    \tshould this run standalone\n"
                            "  -version\n    \tprint version and exit\n";
  struct Case {
    std::string arg;
    int status;
    std::string message;
  };
  // A complaint comes first and the usage follows it, both on standard error. Asking for help
  // prints the same usage with no complaint and counts as success. A third dash is a syntax error,
  // not an unknown option.
  for (const Case& c : {Case{"-bogus", 2, "flag provided but not defined: -bogus\n"},
                        Case{"-version=maybe", 2, "invalid boolean value \"maybe\" for -version: parse error\n"},
                        Case{"---version", 2, "bad flag syntax: ---version\n"}, Case{"-h", 0, ""}}) {
    SCOPED_TRACE(c.arg);
    auto plugin = Launch(Opts({}, {c.arg}));
    EXPECT_EQ(plugin->Wait(), c.status);
    // Compared as a whole, so a stray log line before or after the usage fails the test.
    EXPECT_EQ(plugin->Stderr(), c.message + usage);
    EXPECT_EQ(plugin->Stdout(), "");
  }
}

TEST(Handshake, FieldsForTheOfferedVersionsAndMultiplexing) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string complaint;  // on standard error before the handshake
    bool seventh = false;   // the line ends with a seventh field "true"
  };
  // Whatever versions are offered, even 1 alone or none, the second field of the answer stays 2.
  // The list "x, 2,\n,2" is cut at the commas into four items: "x", " 2" with its space, a line
  // feed and "2". The first three each draw a complaint, and these run together without a
  // separator. The raw string holds a backslash and an n, because the line feed is printed
  // escaped. An empty multiplexing variable counts as not set.
  for (const Case& c : {Case{{{"PLUGIN_PROTOCOL_VERSIONS", "2"}}, ""}, Case{{{"PLUGIN_PROTOCOL_VERSIONS", "1"}}, ""},
                        Case{{{"PLUGIN_PROTOCOL_VERSIONS", "1,3"}}, ""}, Case{{}, ""},
                        Case{{{"PLUGIN_PROTOCOL_VERSIONS", "x, 2,\n,2"}},
                             R"(server sent invalid plugin version "x"server sent invalid plugin version " 2")"
                             R"(server sent invalid plugin version "\n")"},
                        // Announced whenever the variable is set, whether or not it says yes.
                        Case{{{"PLUGIN_PROTOCOL_VERSIONS", "2"}, {"PLUGIN_MULTIPLEX_GRPC", "true"}}, "", true},
                        Case{{{"PLUGIN_PROTOCOL_VERSIONS", "2"}, {"PLUGIN_MULTIPLEX_GRPC", "no"}}, "", true},
                        Case{{{"PLUGIN_PROTOCOL_VERSIONS", "2"}, {"PLUGIN_MULTIPLEX_GRPC", ""}}, "", false}}) {
    // The map is sorted by name, so PLUGIN_MULTIPLEX_GRPC comes first where present: those cases
    // are labelled "true", "no" and an empty text, the others by their version list.
    SCOPED_TRACE(c.env.empty() ? "no versions" : c.env.begin()->second);
    TempDir dir;
    auto env = c.env;
    env["PLUGIN_UNIX_SOCKET_DIR"] = dir.path();
    auto plugin = Launch(Opts(env));
    auto handshake = ReadHandshake(*plugin);
    ASSERT_TRUE(handshake) << plugin->Stderr();
    // Must stop the test on a mismatch, since the checks below index into the fields. The empty
    // sixth field counts, so a plain line has six.
    ASSERT_EQ(handshake->fields.size(), c.seventh ? 7u : 6u) << handshake->line;
    if (c.seventh) {
      EXPECT_EQ(handshake->fields[6], "true");
    }
    EXPECT_EQ(handshake->fields[0], "1");
    EXPECT_EQ(handshake->fields[1], "2");
    EXPECT_EQ(handshake->fields[2], "unix");
    EXPECT_THAT(handshake->fields[3], StartsWith(dir.path() + "/plugin"));
    EXPECT_EQ(handshake->fields[4], "grpc");
    EXPECT_EQ(handshake->fields[5], "");
    struct stat st {};
    // lstat does not follow links, so the path itself has to be the socket.
    ASSERT_EQ(::lstat(handshake->socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    if (!c.complaint.empty()) {
      // Standard error is read on a thread of its own: the complaint may still be on its way.
      plugin->WaitForStderr(c.complaint, 5s);
      EXPECT_THAT(plugin->Stderr(), HasSubstr(c.complaint));
    }
  }
}

TEST(Handshake, SocketGroupAndMode) {
  TempDir dir;
  // The process's own group is used because an unprivileged process can give a file only to a
  // group it belongs to.
  auto plugin =
      Launch(Opts({{"PLUGIN_UNIX_SOCKET_DIR", dir.path()}, {"PLUGIN_UNIX_SOCKET_GROUP", std::to_string(::getgid())}}));
  auto handshake = ReadHandshake(*plugin);
  ASSERT_TRUE(handshake) << plugin->Stderr();
  struct stat st {};
  ASSERT_EQ(::lstat(handshake->socket_path().c_str(), &st), 0);
  // The mask drops the file type bits; 0660 lets owner and group read and write, and nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, ::getgid());
}

TEST(Handshake, SetUpFailuresLogAndEndWithoutAHandshake) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string error;
  };
  TempDir dir;
  // The second error text keeps its backslashes because the message sits inside a JSON log line,
  // where quotes are escaped.
  for (const Case& c : {Case{"missing socket directory",
                             {{"PLUGIN_UNIX_SOCKET_DIR", dir.path() + "/missing"}},
                             "no such file or directory"},
                        Case{"unknown group",
                             {{"PLUGIN_UNIX_SOCKET_DIR", dir.path()}, {"PLUGIN_UNIX_SOCKET_GROUP", "no-such-group-x"}},
                             R"(failed to find gid from \"no-such-group-x\")"}}) {
    SCOPED_TRACE(c.name);
    auto plugin = Launch(Opts(c.env));
    // The status is 0 even though set-up failed, so the log line and the absent handshake are what
    // tells a failure from a normal end.
    EXPECT_EQ(plugin->Wait(), 0);
    EXPECT_EQ(plugin->Stdout(), "");
    EXPECT_THAT(plugin->Stderr(), HasSubstr(R"("@message":"plugin init error")"));
    EXPECT_THAT(plugin->Stderr(), HasSubstr(c.error));
  }
  // Covers both cases: the missing directory was not created, and no socket was left behind for
  // the unknown group.
  EXPECT_TRUE(dir.Entries().empty());
}

// A host that went away before it read the handshake: the plugin ends as a write into a closed pipe
// ends a process, even though its log lines (into a pipe too) keep SIGPIPE from killing it.
TEST(Handshake, HostGoneBeforeTheHandshakeEndsThePlugin) {
  TempDir dir;
  int out[2];
  int err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  // Closed before the fork so that neither process holds a read end; a write to standard output
  // then raises SIGPIPE.
  close(out[0]);
  const std::string binary = PluginBinary();
  const std::vector<std::string> env_text{"vontra_plugin_type=datasource", "PLUGIN_PROTOCOL_VERSIONS=2",
                                          "PLUGIN_UNIX_SOCKET_DIR=" + dir.path()};
  std::vector<char*> env;
  for (const auto& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // An ignored signal stays ignored across execve, so the default action is restored in case the
    // test runner ignores SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execve(argv[0], argv, env.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  int status = 0;
  pid_t done = 0;
  // waitpid with WNOHANG returns 0 while the child runs, so this polls every 10 ms for at most 10
  // seconds.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       (done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    // Collects the killed child so that it does not remain as a zombie.
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the plugin kept running with nobody to read its handshake";
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
  }
  // Stays open until the plugin has ended: closed earlier, its log writes would hit a broken pipe
  // too, and the test could not tell which stream ended it.
  close(err[0]);
}

TEST(Handshake, TimeFromExecToHandshakeLine) {
  TempDir dir;
  // Taken before Launch, so the figure includes creating the process and loading the executable.
  const auto start = std::chrono::steady_clock::now();
  auto plugin = Launch(Opts({{"PLUGIN_UNIX_SOCKET_DIR", dir.path()}}));
  ASSERT_TRUE(ReadHandshake(*plugin));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  RecordProperty("exec_to_handshake_ms", static_cast<int>(elapsed.count()));
  std::printf("exec to handshake line: %lld ms\n", static_cast<long long>(elapsed.count()));
  // The host waits a minute; anything near that would be a hang, not start-up work.
  EXPECT_LT(elapsed, 10s);
}

}  // namespace
}  // namespace vontra::integration

/*
 * Tests how a client works out the address and process ID of a standalone server. Each table case
 * fills a fresh directory with "standalone.txt" and "pid.txt" as needed, then passes that
 * directory and an optional address variable to ReadClientMode. The result is either an address
 * with a process ID, where 0 means none is known, or an error matched by its opening words. A last
 * test checks the error for a missing address file against its sentinel.
 */
#include "sdk/standalone/client_mode.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace vontra::sdk::standalone {
namespace {

// The ID of a process that has ended and been reaped.
int EndedPid() {
  const pid_t pid = ::fork();
  // _exit leaves the child without running the exit handlers or flushing the output buffers it
  // inherited from the test process.
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Reaping matters because an ended child that nobody has waited for stays in the process table,
  // and its ID would still be found.
  return pid;
}

TEST(ReadClientMode, AddressAndPidReadings) {
  const std::string self = std::to_string(::getpid());
  const std::string ended = std::to_string(EndedPid());
  struct Case {
    const char* name;
    std::optional<std::string> given;    // the address variable
    std::optional<std::string> address;  // "standalone.txt"; "<dir>" makes it a directory, "<fifo>" a FIFO
    std::optional<std::string> pid;      // "pid.txt"; likewise
    std::string want_address;
    int want_pid;
    std::string want_error;  // empty: success
  };
  // An unset variable and an empty one differ: nullopt falls back to the file, while "" is an
  // error even though the file holds ":9000". A blank address file counts as missing, but a blank
  // pid file only leaves the ID at 0. The negative case matters because kill(2) reads -1 as every
  // process the caller may signal, not as one process.
  const Case cases[] = {
      {"variable without pid file", ":7777", std::nullopt, std::nullopt, ":7777", 0, ""},
      {"variable wins over the file", ":7777", ":1", std::nullopt, ":7777", 0, ""},
      {"file trimmed", std::nullopt, "  127.0.0.1:9000\n", std::nullopt, "127.0.0.1:9000", 0, ""},
      {"running server", std::nullopt, ":9000", self + "\n", ":9000", ::getpid(), ""},
      {"empty pid file", std::nullopt, ":9000", " \n", ":9000", 0, ""},
      {"no file", std::nullopt, std::nullopt, std::nullopt, "", 0, "standalone.txt file not found"},
      {"blank file", std::nullopt, "\n\t ", std::nullopt, "", 0, "standalone.txt file not found"},
      {"variable set empty", "", ":9000", std::nullopt, "", 0, "address is empty"},
      {"unreadable address file", std::nullopt, "<dir>", std::nullopt, "", 0, "read standalone file: read "},
      {"unreadable pid file", std::nullopt, ":9000", "<dir>", "", 0, "read pid file: read "},
      {"address file a FIFO", std::nullopt, "<fifo>", std::nullopt, "", 0, "read standalone file: read "},
      {"pid file a FIFO", std::nullopt, ":9000", "<fifo>", "", 0, "read pid file: read "},
      {"address with a bar", std::nullopt, ":9000|cert", std::nullopt, "", 0, "invalid standalone address"},
      {"address with a second line", std::nullopt, ":9000\n1|2|tcp|evil:1|grpc\n", std::nullopt, "", 0,
       "invalid standalone address \":9000\\n1|2|tcp|evil:1|grpc\": want host:port"},
      {"variable not host:port", "devbox", std::nullopt, std::nullopt, "", 0, "invalid standalone address"},
      {"pid not a number", std::nullopt, ":9000", "12ab", "", 0,
       "could not parse pid: parsing \"12ab\": invalid syntax"},
      {"pid out of range", std::nullopt, ":9000", "99999999999", "", 0,
       "could not parse pid: parsing \"99999999999\": value out of range"},
      {"stale pid", std::nullopt, ":9000", ended, "", 0, "standalone server is not running"},
      {"negative pid", std::nullopt, ":9000", "-1", "", 0, "standalone server is not running"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    for (const auto& [file, content] : {std::pair{"standalone.txt", c.address}, std::pair{"pid.txt", c.pid}}) {
      if (!content) continue;
      if (*content == "<dir>") {
        dir.MakeDir(file);
      } else if (*content == "<fifo>") {
        // Nothing ever opens the other end, so a reader that used a plain blocking open would hang
        // here instead of failing the case.
        ASSERT_EQ(::mkfifo((dir / file).c_str(), 0600), 0);
      } else {
        dir.Write(file, *content);
      }
    }
    auto got = ReadClientMode(dir.path(), c.given);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
      EXPECT_EQ(got->address, c.want_address) << c.name;
      EXPECT_EQ(got->pid, c.want_pid) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      // Only the start is compared, since some messages go on with a path and the system's reason.
      EXPECT_THAT(got.error().Message(), ::testing::StartsWith(c.want_error)) << c.name;
    }
  }
}

TEST(ReadClientMode, MissingFileIsTheQuietSentinel) {
  ScratchDir dir;
  auto got = ReadClientMode(dir.path(), std::nullopt);
  ASSERT_FALSE(got.ok());
  // Compared with the sentinel and not by text, because a caller needs to tell "no standalone
  // server set up" from a real read failure.
  EXPECT_TRUE(got.error().SameAs(ErrStandaloneFileNotFound()));
}

}  // namespace
}  // namespace vontra::sdk::standalone

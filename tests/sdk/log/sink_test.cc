#include "sdk/log/sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "sdk/log/logger.h"

namespace vontra::sdk::backend::log {
namespace {

using namespace std::chrono_literals;

std::string ReadAvailable(int fd) {
  std::string out;
  char buf[256];
  fcntl(fd, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(FdSink, KeepsWritingWhereTheDescriptorPointedWhenMade) {
  int first[2];
  int later[2];
  ASSERT_EQ(pipe(first), 0);
  ASSERT_EQ(pipe(later), 0);
  int fd = dup(first[1]);
  auto logger = New({log::Level::Debug, "", std::make_shared<FdSink>(fd)});
  // What the handshake does to standard error: the descriptor now points into another pipe.
  ASSERT_GE(dup2(later[1], fd), 0);
  logger->Info("Hi");
  EXPECT_NE(ReadAvailable(first[0]).find(R"("@message":"Hi")"), std::string::npos);
  EXPECT_EQ(ReadAvailable(later[0]), "");
  for (int f : {first[0], first[1], later[0], later[1], fd}) close(f);
}

TEST(FdSink, ReaderThatWentAwayDoesNotKillTheProcess) {
  struct sigaction dfl {};
  struct sigaction old {};
  dfl.sa_handler = SIG_DFL;
  ASSERT_EQ(sigaction(SIGPIPE, &dfl, &old), 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  FdSink sink(p[1]);
  close(p[1]);
  sink.Write("lost\n");
  sink.Write("lost again\n");
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  sigaction(SIGPIPE, &old, nullptr);
}

// A thread that blocks SIGPIPE itself and has one pending keeps it: the sink takes off only the
// SIGPIPE its own write raised.
TEST(FdSink, KeepsASigpipeTheThreadHadPending) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  FdSink sink(p[1]);
  close(p[1]);
  bool pending_after = false;
  std::thread([&] {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
    pthread_kill(pthread_self(), SIGPIPE);
    sink.Write("lost\n");
    sigset_t pending;
    sigpending(&pending);
    pending_after = sigismember(&pending, SIGPIPE) == 1;
    const timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }).join();
  EXPECT_TRUE(pending_after);
}

// A pipe of two pages, or a socket, that nobody reads.
struct Unread {
  explicit Unread(bool socket = false) {
    if (socket) {
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    } else {
      EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
      EXPECT_GE(fcntl(fds[1], F_SETPIPE_SZ, 8192), 0);
    }
  }
  ~Unread() {
    close(fds[0]);
    close(fds[1]);
  }
  int fds[2];
};

class FdSinkReader : public ::testing::TestWithParam<bool> {};

// A host that stops reading its end of standard error holds up one line for the sink's wait and no
// more; the lines that found no room are counted in one line once lines get through again.
TEST_P(FdSinkReader, ThatStopsReadingHoldsUpOneLineAtMost) {
  Unread p(GetParam());
  auto logger = New({log::Level::Debug, "", std::make_shared<FdSink>(p.fds[1], 100ms)});
  constexpr int kLines = 5000;  // beyond what a pipe or a socket buffers
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i) logger->Info("Working", "n", i);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  const std::string got = ReadAvailable(p.fds[0]);
  int kept = 0;
  for (std::size_t at = 0; at < got.size(); ++kept) {
    const std::size_t end = got.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a line was cut: " << got.substr(at);
    EXPECT_EQ(got.compare(at, 2, R"({")"), 0);
    at = end + 1;
  }
  EXPECT_GE(kept, 1);
  EXPECT_LT(kept, kLines);
  logger->Info("Back");
  const std::string after = ReadAvailable(p.fds[0]);
  EXPECT_NE(after.find(R"("@message":"Back")"), std::string::npos) << after;
  EXPECT_NE(after.find(R"("@level":"warn","@message":"Dropped log lines that the host did not read in time")"),
            std::string::npos)
      << after;
  EXPECT_NE(after.find("\"lines\":" + std::to_string(kLines - kept)), std::string::npos) << after;
}

INSTANTIATE_TEST_SUITE_P(FdSink, FdSinkReader, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnASocket" : "OnAPipe"; });

// A line longer than the room the reader left is cut where the room ended; the next line still
// starts on a line of its own.
TEST(FdSink, LineCutShortIsEndedBeforeTheNext) {
  Unread p;
  FdSink sink(p.fds[1], 50ms);
  sink.Write(std::string(10000, 'a') + "\n");
  EXPECT_EQ(sink.TakeDropped(), 0u);  // still stalled
  EXPECT_EQ(ReadAvailable(p.fds[0]), std::string(8192, 'a'));
  sink.Write("next\n");
  EXPECT_EQ(ReadAvailable(p.fds[0]), "\nnext\n");
  EXPECT_EQ(sink.TakeDropped(), 1u);
  EXPECT_EQ(sink.TakeDropped(), 0u);
}

// A descriptor that cannot be written, or that was not open when the sink was made: every line is
// dropped at once and uncounted (no line ever gets through to say so), and nothing reaches
// whatever the descriptor's number is given to later.
TEST(FdSink, UnusableDescriptorDropsLines) {
  int later[2];  // someone reads it
  ASSERT_EQ(pipe2(later, O_CLOEXEC), 0);
  char file_name[] = "/tmp/fdsink_test_XXXXXX";
  const int file = mkstemp(file_name);
  ASSERT_GE(file, 0);
  const int read_only = open(file_name, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  const int closed = dup(file);
  ASSERT_GE(closed, 0);
  close(closed);

  struct Case {
    const char* name;
    int fd;
  };
  for (const Case& c : {Case{"none", -1}, Case{"read only", read_only}, Case{"closed", closed}}) {
    SCOPED_TRACE(c.name);
    FdSink sink(c.fd, 5s);
    // The number of the closed descriptor now names the pipe that is read.
    if (c.fd == closed) {
      ASSERT_EQ(dup2(later[1], closed), closed);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) sink.Write("dropped\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(sink.TakeDropped(), 0u);
    EXPECT_EQ(ReadAvailable(later[0]), "");
  }
  struct stat st {};
  ASSERT_EQ(fstat(file, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  for (int fd : {later[0], later[1], file, read_only, closed}) close(fd);
  unlink(file_name);
}

}  // namespace
}  // namespace vontra::sdk::backend::log

/*
 * Runs a log sink over real pipes: the sink gets a write end, and the test reads the other end
 * back or closes it so that writes fail. Covered are a descriptor number redirected after
 * construction, a pipe without a reader, a SIGPIPE already pending, and a descriptor of -1. Signal
 * state outlives a single write, so the tests restore it or use a thread of their own.
 */
#include "sdk/backend/log/sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "sdk/backend/log/logger.h"

namespace vontra::sdk::backend::log {
namespace {

std::string ReadAvailable(int fd) {
  std::string out;
  char buf[256];
  // Without O_NONBLOCK the last read would hang, because a write end is still open; with it, an
  // empty pipe gives -1 and ends the loop.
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
  // The default action ends the process, so a SIGPIPE that got through would be noticed; an
  // inherited SIG_IGN would hide it.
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
    // Blocked above, the signal stays pending on this thread instead of ending the process.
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

TEST(FdSink, UnusableDescriptorDropsLines) {
  FdSink sink(-1);
  sink.Write("dropped\n");
}

}  // namespace
}  // namespace vontra::sdk::backend::log

#include "sdk/backend/grpcplugin/stdio_relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "sdk/log/sink.h"

namespace vontra::sdk::backend::grpcplugin {
namespace {

using namespace std::chrono_literals;

// Two pipes standing in for the host's standard output and standard error, and a relay that
// redirects descriptors pointing into them, as the process's 1 and 2 do.
struct Fixture {
  Fixture() {
    for (auto* p : {host_out, host_err}) {
      EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
      fcntl(p[0], F_SETFL, O_NONBLOCK);
    }
    out = dup(host_out[1]);
    err = dup(host_err[1]);
    auto made = StdioRelay::Create(log::New({log::Level::Debug, "", log_sink}), out, err);
    EXPECT_TRUE(made.ok());
    relay = std::move(*made);
  }
  ~Fixture() {
    relay.reset();
    for (int fd : {host_out[0], host_out[1], host_err[0], host_err[1], out, err}) close(fd);
  }

  static std::string ReadAvailable(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }
  // What Next hands out until it has nothing within a moment, by channel.
  std::string Drain(StdioChannel channel) {
    std::string text;
    auto until = std::chrono::steady_clock::now() + 300ms;
    while (auto chunk = relay->Next([&] { return std::chrono::steady_clock::now() > until; })) {
      EXPECT_FALSE(chunk->data.empty());
      EXPECT_LE(chunk->data.size(), StdioRelay::kMaxChunk);
      if (chunk->channel == channel) text += chunk->data;
    }
    return text;
  }

  int host_out[2];
  int host_err[2];
  int out = -1;
  int err = -1;
  std::shared_ptr<log::MemorySink> log_sink = std::make_shared<log::MemorySink>();
  std::unique_ptr<StdioRelay> relay;
};

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    ASSERT_GT(n, 0);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Someone took a copy of standard error while it pointed into the relay and keeps it: the relay
// still ends at once, the output already written still reaches the host, and a later write into
// the copy fails instead of waiting for a reader.
TEST(StdioRelay, EndsWhileACopyOfARedirectedDescriptorStaysOpen) {
  Fixture f;
  f.relay->Redirect();
  WriteAll(f.out, "to stdout\n");
  WriteAll(f.err, "to stderr\n");
  const int copy = fcntl(f.err, F_DUPFD_CLOEXEC, 0);

  auto restored = std::async(std::launch::async, [&] { f.relay->Restore(); });
  const bool ended = restored.wait_for(2s) == std::future_status::ready;
  if (!ended) close(copy);  // lets a relay that waits for the end of its pipe finish
  restored.wait();
  ASSERT_TRUE(ended) << "Restore waited for every copy of standard error to close";

  EXPECT_EQ(f.Drain(StdioChannel::Stdout), "to stdout\n");
  auto relay_end = f.relay->Next(nullptr);
  EXPECT_FALSE(relay_end.has_value());

  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
  errno = 0;
  EXPECT_EQ(write(copy, "late\n", 5), -1);
  EXPECT_EQ(errno, EPIPE);
  const timespec zero{0, 0};
  sigtimedwait(&pipe_set, nullptr, &zero);
  pthread_sigmask(SIG_UNBLOCK, &pipe_set, nullptr);
  close(copy);

  // The descriptors point where they did before.
  WriteAll(f.err, "after\n");
  EXPECT_EQ(Fixture::ReadAvailable(f.host_err[0]), "after\n");
}

// Nobody reads the stream: writers are never held up, whole lines are dropped beyond the bound and
// counted in one log line once the host has read the queue down, and relaying goes on after.
TEST(StdioRelay, DropsWholeLinesWhenNobodyReadsAndSaysHowMany) {
  Fixture f;
  f.relay->Redirect();
  constexpr int kLines = 20000;  // about 2 MiB, eight times what the relay keeps
  std::vector<std::string> written;
  auto writer = std::async(std::launch::async, [&] {
    for (int i = 0; i < kLines; ++i) {
      std::string line = "line " + std::to_string(i) + " " + std::string(90 + i % 50, 'x') + "\n";
      WriteAll(f.err, line);
      written.push_back(std::move(line));
    }
  });
  ASSERT_EQ(writer.wait_for(10s), std::future_status::ready) << "a writer waited for the host";
  // Give the reader the last of the pipe, then read as a host that came back would.
  std::this_thread::sleep_for(100ms);
  const std::string relayed = f.Drain(StdioChannel::Stderr);

  // What came through is the written lines from the first on, each whole, in order.
  std::size_t kept = 0;
  for (std::size_t at = 0; at < relayed.size(); ++kept) {
    ASSERT_LT(kept, written.size());
    ASSERT_EQ(relayed.compare(at, written[kept].size(), written[kept]), 0) << "line " << kept << " not whole";
    at += written[kept].size();
  }
  EXPECT_GT(kept, 1000u);
  EXPECT_LT(kept, static_cast<std::size_t>(kLines));

  ASSERT_EQ(f.log_sink->Lines().size(), 1u);
  EXPECT_NE(f.log_sink->Lines()[0].find("Dropped lines of standard output and error"), std::string::npos);
  EXPECT_NE(f.log_sink->Lines()[0].find("\"lines\":" + std::to_string(kLines - kept)), std::string::npos)
      << f.log_sink->Lines()[0];

  WriteAll(f.err, "back again\n");
  EXPECT_EQ(f.Drain(StdioChannel::Stderr), "back again\n");
  f.relay->Restore();
  EXPECT_EQ(f.log_sink->Lines().size(), 1u);
}

// Lines still dropped when the relay ends are reported then.
TEST(StdioRelay, ReportsDropsAtTheEndWhenTheHostNeverRead) {
  Fixture f;
  f.relay->Redirect();
  const std::string line(1000, 'y');
  for (int i = 0; i < 400; ++i) WriteAll(f.out, line + "\n");
  f.relay->Restore();
  ASSERT_EQ(f.log_sink->Lines().size(), 1u);
  EXPECT_NE(f.log_sink->Lines()[0].find("\"lines\":"), std::string::npos);
}

}  // namespace
}  // namespace vontra::sdk::backend::grpcplugin

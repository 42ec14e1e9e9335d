// The session server against a peer that writes and reads the frames byte by byte, over a
// socket pair.
#include "sdk/backend/grpcplugin/yamux/session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/sdk/backend/grpcplugin/yamux/yamux_peer.h"

namespace vontra::sdk::backend::grpcplugin::yamux {
namespace {

using namespace std::chrono_literals;

using testpeer::Bytes;
using testpeer::DataFrame;
using testpeer::Peer;
using testpeer::Seen;
using testpeer::Update;

// Each end of the pair is handed to its object and the fixture closes neither, so Session and Peer
// must close their own; NothingIsLeftBehindOnceClosed counts on that.
class SessionTest : public ::testing::Test {
 protected:
  // Tests with a table of cases call this again for each case. Replacing both objects gives a
  // fresh connection, so stream 1 can be opened anew and an ended session does not reach the next
  // case.
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    session_ = std::make_unique<Session>(sv[0]);
    peer_ = std::make_unique<Peer>(sv[1]);
  }

  // Opens stream `id` from the peer and returns the server's end.
  std::shared_ptr<Stream> Open(std::uint32_t id) {
    // The acknowledgement must be the next frame the peer reads, so call this only when no other
    // server frame is waiting to be read.
    peer_->Send(Update(id, kFlagSYN));
    const Seen ack = peer_->Next();
    EXPECT_EQ(ack.type, 1);
    EXPECT_EQ(ack.flags, kFlagACK);
    EXPECT_EQ(ack.id, id);
    auto stream = session_->Accept();
    // ASSERT_TRUE cannot be used in a function that returns a value, so a missing stream is
    // recorded as a failure and handed back as null.
    EXPECT_TRUE(stream);
    if (stream) {
      EXPECT_EQ(stream->id(), id);
    }
    return stream;
  }

  std::unique_ptr<Session> session_;
  std::unique_ptr<Peer> peer_;
};

// Waits until the stream says something changed.
void Await(const Stream& stream) {
  pollfd p{stream.event_fd(), POLLIN, 0};
  ::poll(&p, 1, 2000);
  // Reading takes the eight-byte counter and clears the event, so the next poll waits for a new
  // change. A wakeup does not promise data; callers read the stream again and decide.
  std::uint64_t n;
  [[maybe_unused]] auto r = ::read(stream.event_fd(), &n, sizeof n);
}

// All `n` bytes the peer sent on `stream`, or what came within the time.
std::string ReadAll(Stream& stream, std::size_t n) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + 5s;
  // The deadline is checked only between waits, so a stalled stream can overrun the five seconds
  // by one Await. Asking for just the missing bytes leaves anything past `n` in the stream.
  while (out.size() < n && std::chrono::steady_clock::now() < until) {
    auto got = stream.Read(n - out.size());
    out += got.data;
    if (got.eof || got.reset) break;
    if (got.data.empty()) Await(stream);
  }
  return out;
}

TEST_F(SessionTest, OpensStreamsAndCarriesDataBothWays) {
  auto one = Open(1);
  auto three = Open(3);
  ASSERT_TRUE(one && three);
  // Stream 3's frame goes first but stream 1 is read first, so the bytes must be sorted by stream
  // ID and not by order of arrival.
  peer_->Send(DataFrame(3, "to three") + DataFrame(1, "to one"));
  EXPECT_EQ(ReadAll(*one, 6), "to one");
  EXPECT_EQ(ReadAll(*three, 8), "to three");

  auto sent = three->TryWrite("back");
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(*sent, 4u);
  const Seen back = peer_->Next();
  EXPECT_EQ(back.type, 0);
  EXPECT_EQ(back.version, 0);
  EXPECT_EQ(back.id, 3u);
  EXPECT_EQ(back.flags, 0);
  EXPECT_EQ(back.payload, "back");
}

TEST_F(SessionTest, DataFrameWithSynOpensTheStreamToo) {
  // The payload arrives before anyone has accepted the stream, so it must be kept until the first
  // read.
  peer_->Send(DataFrame(5, "first bytes", kFlagSYN));
  EXPECT_EQ(peer_->Next().flags, kFlagACK);
  auto stream = session_->Accept();
  ASSERT_TRUE(stream);
  EXPECT_EQ(ReadAll(*stream, 11), "first bytes");
}

TEST_F(SessionTest, AnswersPingsWithTheSameValue) {
  // A ping has no payload: its value travels in the length field, which must not be taken for a
  // count of bytes to follow.
  peer_->Send(Bytes(0, 2, kFlagSYN, 0, 0xdeadbeef));
  const Seen pong = peer_->Next();
  EXPECT_EQ(pong.type, 2);
  EXPECT_EQ(pong.flags, kFlagACK);
  EXPECT_EQ(pong.length, 0xdeadbeefu);
}

TEST_F(SessionTest, HeaderSplitAcrossReadsIsReassembled) {
  const std::string bytes = Update(1, kFlagSYN) + DataFrame(1, "split payload");
  // Two 12-byte headers and 13 bytes of payload make 37 sends. The pause makes it likely that the
  // server reads partial headers instead of finding the bytes joined in the socket.
  for (char c : bytes) {
    peer_->Send(std::string(1, c));
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(peer_->Next().flags, kFlagACK);
  auto stream = session_->Accept();
  ASSERT_TRUE(stream);
  EXPECT_EQ(ReadAll(*stream, 13), "split payload");
}

TEST_F(SessionTest, HalfCloseBothWays) {
  auto stream = Open(1);
  ASSERT_TRUE(stream);
  peer_->Send(DataFrame(1, "last words", kFlagFIN));
  auto got = stream->Read(100);
  // Data and end of stream may come in one read or in separate ones, so this loop stops at
  // whichever shows first and the next one waits for the end alone.
  while (got.data.empty() && !got.eof) {
    Await(*stream);
    got = stream->Read(100);
  }
  EXPECT_EQ(got.data, "last words");
  // The FIN of the same frame is marked just after its data is delivered.
  for (int tries = 0; !got.eof && tries < 5; ++tries) {
    Await(*stream);
    got = stream->Read(100);
    EXPECT_EQ(got.data, "");
  }
  EXPECT_TRUE(got.eof);
  // The other half is still open.
  ASSERT_TRUE(stream->TryWrite("reply").ok());
  EXPECT_EQ(peer_->Next().payload, "reply");
  // Close ends only the server's sending half and returns an error value, which is empty on
  // success. The peer then gets a FIN, and further writes fail.
  ASSERT_FALSE(stream->Close());
  const Seen fin = peer_->Next();
  EXPECT_EQ(fin.id, 1u);
  EXPECT_EQ(fin.flags, kFlagFIN);
  EXPECT_FALSE(stream->TryWrite("more").ok());
}

TEST_F(SessionTest, ResetEndsTheStreamOnly) {
  auto one = Open(1);
  auto three = Open(3);
  ASSERT_TRUE(one && three);
  peer_->Send(Update(1, kFlagRST));
  // The RST is handled on the session's side at its own pace; the event tells that it has reached
  // the stream, so the checks below do not run too early.
  Await(*one);
  EXPECT_TRUE(one->Read(10).reset);
  EXPECT_FALSE(one->TryWrite("x").ok());
  peer_->Send(DataFrame(3, "still here"));
  EXPECT_EQ(ReadAll(*three, 10), "still here");

  three->Reset();
  const Seen rst = peer_->Next();
  EXPECT_EQ(rst.id, 3u);
  EXPECT_EQ(rst.flags, kFlagRST);
}

TEST_F(SessionTest, GoAwayFromThePeerRefusesNewStreams) {
  auto one = Open(1);
  // Type 3 is a go-away with its code in the length field, here 0 for a normal end. It precedes
  // the SYN on the same connection, so the server has seen it when stream 3 is asked for.
  peer_->Send(Bytes(0, 3, 0, 0, 0));
  peer_->Send(Update(3, kFlagSYN));
  const Seen refused = peer_->Next();
  EXPECT_EQ(refused.id, 3u);
  EXPECT_EQ(refused.flags, kFlagRST);
  EXPECT_EQ(session_->remote_go_away(), GoAwayCode::Normal);
  // The open stream goes on.
  peer_->Send(DataFrame(1, "ok"));
  EXPECT_EQ(ReadAll(*one, 2), "ok");
}

// Takes every descriptor the process may still open, until destroyed.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // Only the soft limit is lowered, to 256 at most, which keeps the loop below short. The hard
    // limit stays, so the destructor may raise the soft one again.
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &low);
    // Duplicates fill the free numbers below the limit until dup fails; from then on nothing in
    // the process can open a descriptor, the test included.
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) taken_.push_back(fd);
  }
  ~DescriptorsUsedUp() {
    for (int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

TEST_F(SessionTest, AStreamWithoutADescriptorIsRefusedAndTheSessionGoesOn) {
  auto one = Open(1);
  {
    // The scope ends before stream 5 is opened, since that one needs a descriptor again. Stream 1
    // already has its own and must survive the shortage.
    DescriptorsUsedUp used_up;
    peer_->Send(Update(3, kFlagSYN));
    const Seen refused = peer_->Next();
    EXPECT_EQ(refused.id, 3u);
    EXPECT_EQ(refused.flags, kFlagRST);
  }
  peer_->Send(DataFrame(1, "ok"));
  EXPECT_EQ(ReadAll(*one, 2), "ok");
  EXPECT_TRUE(Open(5));
}

TEST_F(SessionTest, GoAwayAndCloseFromTheServer) {
  auto one = Open(1);
  session_->GoAway();
  Seen away = peer_->Next();
  EXPECT_EQ(away.type, 3);
  EXPECT_EQ(away.length, 0u);
  peer_->Send(Update(3, kFlagSYN));
  EXPECT_EQ(peer_->Next().flags, kFlagRST);

  // A stream still held after Close reads as reset and Accept gives null, while error() stays
  // empty because the server itself ended the session.
  session_->Close();
  EXPECT_TRUE(peer_->Closed());
  EXPECT_TRUE(one->Read(1).reset);
  EXPECT_FALSE(session_->Accept());
  EXPECT_FALSE(session_->error());
}

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  // The iterator's own descriptor on the directory is counted too. It adds one to every result, so
  // only differences between two calls mean anything.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(SessionTest, NothingIsLeftBehindOnceClosed) {
  // The pair made by the fixture goes first, so that `before` counts neither end and can be
  // compared with the count after the second pair is gone.
  session_.reset();
  peer_.reset();
  const std::size_t before = OpenDescriptors();
  SetUp();
  {
    auto one = Open(1);
    auto three = Open(3);
    peer_->Send(Update(5, kFlagSYN));  // opened, never accepted
    EXPECT_EQ(peer_->Next().flags, kFlagACK);
    session_->Close();
  }
  session_.reset();
  peer_.reset();
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(SessionTest, PeerClosingTheConnectionEndsTheSession) {
  auto one = Open(1);
  ::shutdown(peer_->fd(), SHUT_RDWR);
  // Once Wait returns the session has ended, so the checks below do not race with its noticing the
  // hangup.
  session_->Wait();
  EXPECT_FALSE(session_->Accept());
  EXPECT_TRUE(one->Read(1).reset);
  EXPECT_FALSE(session_->error());
}

// Carries `size` bytes to the server and back, the peer keeping to the window the server grants
// and granting window for what it reads.
TEST_F(SessionTest, DataPastSeveralWindowsBothWays) {
  auto stream = Open(1);
  ASSERT_TRUE(stream);
  constexpr std::size_t kSize = 5 * kInitialWindow + 123;
  const std::string data = testpeer::Pattern(kSize);

  std::thread echo([&] {
    std::string pending;
    std::size_t echoed = 0;
    while (echoed < kSize) {
      auto got = stream->Read(64 * 1024);
      if (got.reset) return;
      pending += got.data;
      auto n = stream->TryWrite(pending);
      if (!n.ok()) return;
      pending.erase(0, *n);
      echoed += *n;
      // Waits only when neither direction moved. After a partial write the rest stays in `pending`
      // and is tried again before anything newer.
      if (got.data.empty() && *n == 0) Await(*stream);
    }
  });

  std::size_t sent = 0, received = 0;
  std::uint64_t window = kInitialWindow;  // what the server lets the peer send
  std::uint32_t unacked = 0;              // read by the peer, not yet granted back
  std::string back;
  while (received < kSize) {
    if (sent < kSize && window > 0) {
      // The first frame is 16 KiB, the least of the three. With no grant in between, 16 such
      // frames use up the 256 KiB window.
      const std::size_t n = std::min<std::size_t>({kSize - sent, window, 16 * 1024});
      peer_->Send(DataFrame(1, data.substr(sent, n)));
      sent += n;
      window -= n;
    }
    pollfd p{peer_->fd(), POLLIN, 0};
    // While the peer may still send, poll only looks and the loop goes on sending; otherwise it
    // waits up to two seconds for data or window, and silence means a stall.
    if (::poll(&p, 1, sent < kSize && window > 0 ? 0 : 2000) <= 0) {
      if (sent < kSize && window > 0) continue;
      break;
    }
    const Seen f = peer_->Next();
    if (f.type == 1) window += f.length;
    if (f.type == 0) {
      back += f.payload;
      received += f.payload.size();
      unacked += f.length;
      // Grants go back in batches of at least half a window. What is left ungranted stays below
      // 128 KiB, so it can never stall the server and needs no final grant.
      if (unacked >= kInitialWindow / 2) {
        peer_->Send(Update(1, 0, unacked));
        unacked = 0;
      }
    }
    if (f.type == -1) break;
  }
  echo.join();
  EXPECT_EQ(received, kSize);
  EXPECT_TRUE(back == data);
}

// A reader that takes at most `chunk` bytes per event, as the bridge does, must be woken again
// while bytes remain: the peer has no reason to send another frame before it is granted window
// for what it sent.
TEST_F(SessionTest, BytesLeftAfterAReadRaiseTheEventAgain) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t frame;
    std::size_t chunk;
    bool fin;
  };
  // In the first case 200 KiB at 64 KiB a read takes at least four reads, yet the peer sends a
  // single frame, so the later wakeups must come from the bytes left over.
  const std::vector<Case> cases = {
      {"more than one read buffered, then nothing", 200 * 1024, 200 * 1024, 64 * 1024, false},
      {"the window used up exactly, twice", 2 * kInitialWindow, kInitialWindow, 64 * 1024, false},
      {"the half close behind bytes not yet read", 3 * 64 * 1024, 3 * 64 * 1024, 64 * 1024, true},
      {"a writer faster than the reader", 3 << 20, 16 * 1024, 4 * 1024, false},
      {"tiny frames, read in large pieces", 600 * 1024, 100, 64 * 1024, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::uint32_t id = 1;
    auto stream = Open(id);
    ASSERT_TRUE(stream);
    const std::string data = testpeer::Pattern(c.size);
    std::thread peer([&] { testpeer::Exchange(*peer_, id, data, c.frame, 0, c.fin); });
    std::string got;
    bool eof = false;
    while (!eof) {
      pollfd p{stream->event_fd(), POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;  // stalled
      std::uint64_t n;
      // The event is cleared before the read: clearing it afterwards would wipe out the one raised
      // for the bytes left behind. One read per event also lets a missing wakeup show, which
      // reading until empty would hide.
      [[maybe_unused]] auto r = ::read(stream->event_fd(), &n, sizeof n);
      auto read = stream->Read(c.chunk);
      got += read.data;
      eof = read.eof || read.reset || (!c.fin && got.size() == c.size);
    }
    peer.join();
    EXPECT_EQ(got.size(), c.size);
    EXPECT_TRUE(got == data);
  }
}

TEST_F(SessionTest, ASlowStreamDoesNotStallTheOthers) {
  auto slow = Open(1);
  auto fast = Open(3);
  ASSERT_TRUE(slow && fast);
  // Fill the slow stream's whole window; nobody reads it.
  const std::string chunk(64 * 1024, 's');
  // Four times 64 KiB is exactly the window; one byte more would be a protocol error and end the
  // session.
  for (int i = 0; i < 4; ++i) peer_->Send(DataFrame(1, chunk));
  peer_->Send(DataFrame(3, "fast"));
  EXPECT_EQ(ReadAll(*fast, 4), "fast");
  // And the server's writes on the slow stream stop at the window the peer granted.
  std::size_t arrived = 0;
  std::thread peer_reads([&] {
    while (arrived < kInitialWindow) {
      const Seen f = peer_->Next();
      if (f.type == -1) return;
      // Only payload counts, so window updates add nothing. The peer grants no window here, which
      // is why the server must stop.
      arrived += f.payload.size();
    }
  });
  std::size_t written = 0;
  const std::string big(kInitialWindow + 1000, 'w');
  while (true) {
    auto n = slow->TryWrite(std::string_view(big).substr(written));
    ASSERT_TRUE(n.ok());
    // A used-up window shows as a count of zero, not as an error; the last 1000 bytes of `big` are
    // never taken.
    if (*n == 0) break;
    written += *n;
  }
  peer_reads.join();
  EXPECT_EQ(written, kInitialWindow);
  EXPECT_EQ(arrived, kInitialWindow);
}

// Frames that break the protocol: the server answers with a go-away carrying the protocol error
// code and ends the session.
TEST_F(SessionTest, ProtocolErrorsEndTheSession) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const std::string window(kInitialWindow, 'x');
  // The oversized data frame is a header alone, so it must be refused by its length without
  // waiting for the payload. In the last case nobody reads stream 1, so its window is still 0 when
  // the extra byte comes.
  const std::vector<Case> cases = {
      {"unknown version", Bytes(1, 1, kFlagSYN, 1, 0), "unsupported yamux version 1"},
      {"unknown type", Bytes(0, 7, 0, 0, 0), "unknown yamux frame type 7"},
      {"stream opened with an even ID", Update(2, kFlagSYN), "even ID"},
      {"stream opened twice", Update(1, kFlagSYN) + Update(1, kFlagSYN), "opened twice"},
      {"data for stream 0", DataFrame(0, "x"), "stream 0"},
      {"data frame larger than any window", Bytes(0, 0, 0, 1, kInitialWindow + 1), "exceeds the largest window"},
      {"peer ignores the window", Update(1, kFlagSYN) + DataFrame(1, window) + DataFrame(1, "y"),
       "received 1 bytes with a window of 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    peer_->Send(c.bytes);
    Seen f = peer_->Next();
    while (f.type == 1) f = peer_->Next();  // acknowledgements of the streams opened
    EXPECT_EQ(f.type, 3);
    EXPECT_EQ(f.length, 1u);
    EXPECT_TRUE(peer_->Closed());
    // The error is read only after the session has ended, when its final value is set.
    session_->Wait();
    EXPECT_NE(session_->error().Message().find(c.error), std::string::npos) << session_->error().Message();
  }
}

}  // namespace
}  // namespace vontra::sdk::backend::grpcplugin::yamux

/*
 * Runs a real RpcServer on a Unix socket in a temporary directory and calls it with ordinary gRPC
 * stubs, to check what surrounds a handler: interceptors, stats handlers, error mapping, call
 * contexts and metadata limits. The fake diagnostics service, the interceptors and the stats
 * handler write to one trace under one mutex, so a test can compare the order of events. Services
 * have to be registered before the server starts, which the fixture's Start takes care of. The
 * last tests need no connection and check registration and the conversion between errors and gRPC
 * statuses.
 */
#include "sdk/backend/grpcplugin/rpc_server.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/backend/grpcplugin/plugin_set.h"
#include "sdk/context/metadata.h"
#include "sdk/errors/kinds.h"
#include "sdk/rpcstatus/rpc_status.h"

namespace vontra::sdk::backend::grpcplugin {
namespace {

using ::testing::ElementsAre;

// Answers health checks by the "mode" header: "throw" throws, anything else succeeds. Keeps the
// last call context so a test can look at it after the call.
class FakeDiagnostics final : public DiagnosticsServer {
 public:
  errors::Error CheckHealth(const Context& ctx, const pluginv2::CheckHealthRequest& req,
                            pluginv2::CheckHealthResponse* resp) override {
    {
      // Held only for the bookkeeping. A "wait" call runs on for a while, and the test needs the
      // same mutex in the meantime to see that the handler has started.
      std::lock_guard lock(mu);
      last_ctx = ctx;
      trace.push_back("handler");
    }
    auto mode = req.headers().find("mode");
    if (mode != req.headers().end() && mode->second == "throw") throw std::runtime_error("boom");
    if (mode != req.headers().end() && mode->second == "wait") {
      // The limit lets the handler return even if the cancellation never arrives, so the test
      // fails on its checks and the server can still stop.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!ctx.Err() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::lock_guard lock(mu);
      // Err() is read once more after the loop: it is empty if the time ran out, and that is how
      // the test tells giving up from being cancelled.
      waited = ctx.Err();
      wait_ended = true;
    }
    resp->set_message("served");
    return {};
  }
  errors::Error CollectMetrics(const Context&, const pluginv2::CollectMetricsRequest&,
                               pluginv2::CollectMetricsResponse*) override {
    // Code 5 is gRPC's NOT_FOUND, which the client must see unchanged.
    return errors::RpcStatus(5, "no metrics here");
  }

  std::mutex mu;
  Context last_ctx;
  std::vector<std::string> trace;
  // What a "wait" call saw end it.
  errors::Error waited;
  // Kept apart from waited, because an empty error there could mean either that the call is still
  // waiting or that it gave up.
  bool wait_ended = false;
};

class FakeResource final : public ResourceServer {
 public:
  errors::Error CallResource(const Context&, const pluginv2::CallResourceRequest&,
                             grpc::ServerWriterInterface<pluginv2::CallResourceResponse>* stream) override {
    pluginv2::CallResourceResponse part;
    part.set_code(200);
    // The same part is written twice so that the stream test has more than one message to count.
    stream->Write(part);
    stream->Write(part);
    return {};
  }
};

class RecordingStats final : public ServerStatsHandler {
 public:
  // Shares the diagnostics object's trace and mutex, so its entries fall in order with those of
  // the handler and the interceptors.
  explicit RecordingStats(FakeDiagnostics& d) : d_(d) {}
  Context TagRPC(const Context& ctx, const RpcInfo& info) override {
    std::lock_guard lock(d_.mu);
    d_.trace.push_back("tag " + std::string(info.full_method));
    return ctx;
  }
  void EndRPC(const Context&, const RpcInfo&, const grpc::Status& status) override {
    std::lock_guard lock(d_.mu);
    d_.trace.push_back("end " + std::to_string(status.error_code()));
  }

 private:
  FakeDiagnostics& d_;
};

class RpcServerTest : public ::testing::Test {
 protected:
  void Start(std::vector<ServerOption> options) {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array. A short path
    // under /tmp also stays within the small fixed size of a Unix socket address.
    char pattern[] = "/tmp/vtrXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    server_ = std::make_unique<RpcServer>(std::move(options));
    // GRPCServer returns an error, so false means the service was registered.
    ASSERT_FALSE(DiagnosticsGRPCPlugin(diagnostics_).GRPCServer(*server_));
    ASSERT_FALSE(ResourceGRPCPlugin(std::make_shared<FakeResource>()).GRPCServer(*server_));
    ASSERT_FALSE(server_->Start("unix:" + dir_ + "/s"));
    channel_ = grpc::CreateChannel("unix:" + dir_ + "/s", grpc::InsecureChannelCredentials());
  }
  void TearDown() override {
    // The server stops before its directory goes, and both steps are conditional because Start may
    // have ended early.
    if (server_) server_->Stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  grpc::Status CheckHealth(const std::string& mode, pluginv2::CheckHealthResponse* resp,
                           std::optional<std::chrono::seconds> timeout = std::chrono::seconds(5)) {
    grpc::ClientContext ctx;
    // Passing nullopt sends the call with no deadline at all, which the context test needs; other
    // callers get five seconds, so a stuck server fails the test instead of hanging it.
    if (timeout) ctx.set_deadline(std::chrono::system_clock::now() + *timeout);
    ctx.AddMetadata("x-caller", "test");
    pluginv2::CheckHealthRequest req;
    (*req.mutable_headers())["mode"] = mode;
    return pluginv2::Diagnostics::NewStub(channel_)->CheckHealth(&ctx, req, resp);
  }

  // Makes an interceptor that writes "<name> in" before and "<name> out" after the rest of the
  // chain.
  UnaryServerInterceptor Recording(std::string name) {
    return
        [this, name](const Context& ctx, const google::protobuf::Message&, const RpcInfo&, const UnaryHandler& next) {
          {
            std::lock_guard lock(diagnostics_->mu);
            diagnostics_->trace.push_back(name + " in");
          }
          // The mutex must be free here, since the next interceptor and the handler lock it as
          // well and std::mutex cannot be locked twice by one thread.
          errors::Error err = next(ctx);
          std::lock_guard lock(diagnostics_->mu);
          diagnostics_->trace.push_back(name + " out");
          return err;
        };
  }

  std::shared_ptr<FakeDiagnostics> diagnostics_ = std::make_shared<FakeDiagnostics>();
  std::string dir_;
  std::unique_ptr<RpcServer> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(RpcServerTest, StatsHandlersAndInterceptorsRunAroundTheCallOutermostFirst) {
  // Two separate options are given on purpose: the second adds to the chain instead of replacing
  // the first, and the interceptor given first is the outermost.
  Start({StatsHandler(std::make_shared<RecordingStats>(*diagnostics_)), ChainUnaryInterceptor({Recording("a")}),
         ChainUnaryInterceptor({Recording("b")})});
  pluginv2::CheckHealthResponse resp;
  ASSERT_TRUE(CheckHealth("ok", &resp).ok());
  EXPECT_EQ(resp.message(), "served");
  // The stats handler encloses the chain: the tag comes before the first interceptor, and the end,
  // with status 0 for OK, after the last one has returned.
  EXPECT_THAT(diagnostics_->trace, ElementsAre("tag /pluginv2.Diagnostics/CheckHealth", "a in", "b in", "handler",
                                               "b out", "a out", "end 0"));
}

TEST_F(RpcServerTest, AnInterceptorMayAnswerInsteadOfTheHandler) {
  // Returns without calling the next handler, so its error is the answer; code 7 is
  // PERMISSION_DENIED.
  UnaryServerInterceptor refuse = [](const Context&, const google::protobuf::Message&, const RpcInfo&,
                                     const UnaryHandler&) { return errors::RpcStatus(7, "not you"); };
  Start({ChainUnaryInterceptor({refuse})});
  pluginv2::CheckHealthResponse resp;
  const grpc::Status status = CheckHealth("ok", &resp);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(status.error_message(), "not you");
  // An empty trace proves that the handler was not reached.
  EXPECT_TRUE(diagnostics_->trace.empty());
}

TEST_F(RpcServerTest, AnErrorValueEndsTheCallWithItsStatus) {
  Start({});
  pluginv2::CollectMetricsResponse resp;
  grpc::ClientContext ctx;
  const grpc::Status status =
      pluginv2::Diagnostics::NewStub(channel_)->CollectMetrics(&ctx, pluginv2::CollectMetricsRequest(), &resp);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(status.error_message(), "no metrics here");
}

TEST_F(RpcServerTest, AnExceptionNobodyCatchesFailsTheCallAndTheServerGoesOn) {
  Start({StatsHandler(std::make_shared<RecordingStats>(*diagnostics_))});
  pluginv2::CheckHealthResponse resp;
  EXPECT_EQ(CheckHealth("throw", &resp).error_code(), grpc::StatusCode::UNKNOWN);
  // The stats handler still gets its end event, with code 2 (UNKNOWN), so calls that throw are
  // counted as finished too.
  EXPECT_THAT(diagnostics_->trace, ElementsAre("tag /pluginv2.Diagnostics/CheckHealth", "handler", "end 2"));
  // A second call on the same server shows that the exception ended one call and not the process.
  EXPECT_TRUE(CheckHealth("ok", &resp).ok());
}

TEST_F(RpcServerTest, TheCallContextCarriesMetadataAndDeadlineAndEndsWithTheCall) {
  Start({});
  pluginv2::CheckHealthResponse resp;
  // Taken before the call, so the deadline the server sees must lie about 30 seconds after it; the
  // check asks for 25 and leaves room for delays.
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(CheckHealth("ok", &resp, std::chrono::seconds(30)).ok());
  Context kept;
  {
    std::lock_guard lock(diagnostics_->mu);
    // Copied under the lock because the handler stores it from a server thread. The copy is what
    // outlives the call.
    kept = diagnostics_->last_ctx;
  }
  EXPECT_THAT(IncomingMetadataValues(kept, "x-caller"), ElementsAre("test"));
  ASSERT_TRUE(kept.Deadline());
  EXPECT_GT(*kept.Deadline(), before + std::chrono::seconds(25));
  // Kept past its call (a cached instance may do that), the context reads as cancelled.
  EXPECT_TRUE(errors::Is(kept.Err(), errors::Canceled()));

  // A call without a deadline ends the same way.
  ASSERT_TRUE(CheckHealth("ok", &resp, std::nullopt).ok());
  {
    std::lock_guard lock(diagnostics_->mu);
    kept = diagnostics_->last_ctx;
  }
  // The client set no deadline, so none may be made up, yet the context must still end with the
  // call.
  EXPECT_FALSE(kept.Deadline());
  EXPECT_TRUE(errors::Is(kept.Err(), errors::Canceled()));
}

// The SETTINGS_MAX_HEADER_LIST_SIZE that the server at `path` announces in its first SETTINGS
// frame; -1 when it announces none.
long AnnouncedHeaderListSize(const std::string& path) {
  // Speaks just enough HTTP/2 over a raw socket to read the server's settings, which the gRPC
  // client API does not show. A failure at any step leaves the result at -1.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the address was zeroed, so the path stays
  // terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  long found = -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    // The client has to speak first, with the fixed HTTP/2 preface and a SETTINGS frame, here an
    // empty one. Its length is passed explicitly because the frame contains zero bytes, at which a
    // plain string literal would end.
    const std::string hello = std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\0\0\0\4\0\0\0\0\0", 9);
    if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size())) {
      unsigned char head[9];
      // A frame header has nine bytes: three of length, one of type, one of flags and four of
      // stream number. Type 4 is SETTINGS, which a server must send first.
      if (::recv(fd, head, sizeof head, MSG_WAITALL) == sizeof head && head[3] == 4) {
        const std::size_t length = head[0] << 16 | head[1] << 8 | head[2];
        std::string settings(length, '\0');
        if (::recv(fd, settings.data(), length, MSG_WAITALL) == static_cast<ssize_t>(length)) {
          // Each setting takes six bytes, a two-byte identifier and a four-byte value, both with
          // the high byte first.
          for (std::size_t at = 0; at + 6 <= length; at += 6) {
            // Goes through unsigned char because plain char may be signed, and a byte above 127
            // would then spread its sign bit over the result.
            auto byte = [&](std::size_t i) {
              return static_cast<unsigned long>(static_cast<unsigned char>(settings[at + i]));
            };
            // Identifier 6 is the header list size. Value bytes 0, 1, 0, 0, for example, give 1 <<
            // 16, which is 65536.
            if ((byte(0) << 8 | byte(1)) == 6)
              found = static_cast<long>(byte(2) << 24 | byte(3) << 16 | byte(4) << 8 | byte(5));
          }
        }
      }
    }
  }
  ::close(fd);
  return found;
}

// Hosts forward long headers (baggage, many values) as call metadata. The server announces its
// bound, which a Go host keeps to on its own with a clear error; up to it metadata passes, and a
// client that goes past it anyway has that call refused with a status that says why.
TEST_F(RpcServerTest, RequestMetadataUpToTheAnnouncedBoundPasses) {
  Start({});
  // Compares the number sent on the wire with the constant, so the limit that clients are told is
  // the one the calls below are measured against.
  EXPECT_EQ(AnnouncedHeaderListSize(dir_ + "/s"), static_cast<long>(kMaxHeaderListSize));
  auto call = [&](std::size_t bytes) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    ctx.AddMetadata("baggage", std::string(bytes, 'b'));
    pluginv2::CheckHealthRequest req;
    pluginv2::CheckHealthResponse resp;
    return pluginv2::Diagnostics::NewStub(channel_)->CheckHealth(&ctx, req, &resp);
  };
  // Tries 64 KiB and a value just under the bound. The 1024 bytes left free are for the call's
  // other headers, which count towards the same limit.
  for (std::size_t bytes : {std::size_t{64} << 10, kMaxHeaderListSize - std::size_t{1024}}) {
    const grpc::Status ok = call(bytes);
    EXPECT_TRUE(ok.ok()) << bytes << ": " << ok.error_message();
  }
  // The value alone is already one byte over the bound, whatever else the call sends.
  const grpc::Status refused = call(kMaxHeaderListSize + 1);
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << refused.error_message();
  EXPECT_NE(refused.error_message().find("metadata"), std::string::npos) << refused.error_message();
}

TEST_F(RpcServerTest, ARunningCallReadsAsCancelledSoonAfterItsClientGoesAway) {
  Start({});
  grpc::ClientContext ctx;
  pluginv2::CheckHealthRequest req;
  (*req.mutable_headers())["mode"] = "wait";
  // The call blocks until it is cancelled, so it needs its own thread while this one does the
  // cancelling.
  std::thread caller([&] {
    pluginv2::CheckHealthResponse resp;
    EXPECT_EQ(pluginv2::Diagnostics::NewStub(channel_)->CheckHealth(&ctx, req, &resp).error_code(),
              grpc::StatusCode::CANCELLED);
  });
  // The trace gets its first entry when the handler starts. Cancelling earlier could end the call
  // before it reached the handler, and there would be nothing to observe.
  auto handler_running = [&] {
    std::lock_guard lock(diagnostics_->mu);
    return !diagnostics_->trace.empty();
  };
  while (!handler_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto cancelled_at = std::chrono::steady_clock::now();
  ctx.TryCancel();
  caller.join();
  // The client's call returns as soon as it is cancelled locally, so joining the thread does not
  // mean that the handler has noticed; that is polled for separately.
  auto ended = [&] {
    std::lock_guard lock(diagnostics_->mu);
    return diagnostics_->wait_ended;
  };
  while (!ended() && std::chrono::steady_clock::now() < cancelled_at + std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The loop waits up to five seconds but only one is allowed, so a slow cancellation is reported
  // as such and not as one that never came.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(1));
  std::lock_guard lock(diagnostics_->mu);
  EXPECT_TRUE(errors::Is(diagnostics_->waited, errors::Canceled())) << diagnostics_->waited.Message();
}

TEST_F(RpcServerTest, StreamInterceptorsSeeEveryMessage) {
  // Atomic because the callbacks count on the server's side while the test reads the totals from
  // its own thread.
  std::atomic<int> sent{0}, received{0};
  StreamServerInterceptor count = [&](const Context& ctx, ServerStream& stream, const RpcInfo& info,
                                      const StreamHandler& next) {
    EXPECT_EQ(info.full_method, "/pluginv2.Resource/CallResource");
    EXPECT_TRUE(info.server_stream);
    EXPECT_FALSE(info.client_stream);
    // Both callbacks are set before the handler runs, so the first message is counted too.
    stream.OnMessageSent([&] { ++sent; });
    stream.OnMessageReceived([&] { ++received; });
    // The interceptor has to call next itself; without it CallResource would not run.
    return next(ctx);
  };
  Start({ChainStreamInterceptor({count})});
  grpc::ClientContext ctx;
  auto reader = pluginv2::Resource::NewStub(channel_)->CallResource(&ctx, pluginv2::CallResourceRequest());
  pluginv2::CallResourceResponse part;
  int parts = 0;
  while (reader->Read(&part)) ++parts;
  // Finish comes after Read has returned false, when the stream is drained and the final status
  // can be had.
  EXPECT_TRUE(reader->Finish().ok());
  EXPECT_EQ(parts, 2);
  EXPECT_EQ(sent.load(), 2);
  // CallResource streams in one direction, so a single request stands against two responses.
  EXPECT_EQ(received.load(), 1);
}

TEST(RpcServer, ServiceNamesAreRegisteredOnce) {
  // Options apply in order and a later one wins: the receive limit is set to 10 and then to 30,
  // and 30 stays.
  RpcServer server({MaxRecvMsgSize(10), MaxSendMsgSize(20), MaxRecvMsgSize(30)});
  EXPECT_EQ(server.config().max_receive_message_size, 30);
  EXPECT_EQ(server.config().max_send_message_size, 20);
  auto diagnostics = std::make_shared<FakeDiagnostics>();
  ASSERT_FALSE(DiagnosticsGRPCPlugin(diagnostics).GRPCServer(server));
  EXPECT_EQ(DiagnosticsGRPCPlugin(diagnostics).GRPCServer(server).Message(),
            "service pluginv2.Diagnostics is already registered");
  EXPECT_EQ(DiagnosticsGRPCPlugin(nullptr).GRPCServer(server).Message(), "no server for pluginv2.Diagnostics");
  // The two refused registrations left no trace in the list.
  EXPECT_THAT(server.ServiceNames(), ElementsAre("pluginv2.Diagnostics"));
}

TEST(RpcStatus, ErrorsBecomeStatusesAndBack) {
  struct Case {
    std::string name;
    errors::Error err;
    grpc::StatusCode code;
    std::string message;
  };
  const errors::Error status = errors::RpcStatus(5, "missing", {{"type.googleapis.com/x", "payload"}});
  // A plain error becomes UNKNOWN. A status inside a wrapped error still gives the code, while the
  // text is that of the whole wrapped error. Code 99 is not a gRPC code and maps to UNKNOWN. Code
  // 0 must not turn a failure into success, so it also becomes UNKNOWN, with the full error text
  // as message.
  for (const Case& c : {Case{"none", errors::Error(), grpc::StatusCode::OK, ""},
                        Case{"plain", errors::New("it broke"), grpc::StatusCode::UNKNOWN, "it broke"},
                        Case{"status", status, grpc::StatusCode::NOT_FOUND, "missing"},
                        Case{"wrapped status", errors::Wrapf(status, "lookup: {}", status), grpc::StatusCode::NOT_FOUND,
                             "lookup: rpc error: code = NotFound desc = missing"},
                        Case{"code out of range", errors::RpcStatus(99, "odd"), grpc::StatusCode::UNKNOWN, "odd"},
                        Case{"code OK is still a failure", errors::RpcStatus(0, "odd"), grpc::StatusCode::UNKNOWN,
                             "rpc error: code = OK desc = odd"}}) {
    SCOPED_TRACE(c.name);
    const grpc::Status s = ToGrpcStatus(c.err);
    EXPECT_EQ(s.error_code(), c.code);
    EXPECT_EQ(s.error_message(), c.message);
  }

  // There and back again, code, description and details must all survive, including the detail's
  // type and raw value.
  const errors::Error back = FromGrpcStatus(ToGrpcStatus(status));
  const auto* rpc = errors::As<errors::RpcStatusError>(back);
  ASSERT_NE(rpc, nullptr);
  EXPECT_EQ(rpc->code(), 5);
  EXPECT_EQ(rpc->description(), "missing");
  ASSERT_EQ(rpc->details().size(), 1u);
  EXPECT_EQ(rpc->details()[0].type_url, "type.googleapis.com/x");
  EXPECT_EQ(rpc->details()[0].value, "payload");
  // OK has to become the empty error, since callers test an error for truth to see whether a call
  // failed.
  EXPECT_FALSE(FromGrpcStatus(grpc::Status::OK));
}

}  // namespace
}  // namespace vontra::sdk::backend::grpcplugin

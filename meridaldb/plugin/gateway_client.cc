#include "meridaldb/plugin/gateway_client.h"

#include <fmt/format.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/proto_buffer_reader.h>

#include <string>

#include "sdk/errors/kinds.h"
#include "sdk/rpcstatus/rpc_status.h"
#include "sdk/tracing/client_span.h"

namespace vontra::meridaldb::plugin {

namespace errors = sdk::errors;

namespace {

constexpr char kExecuteQuery[] = "/stargate.Stargate/ExecuteQuery";
// How often a call in flight looks at its caller's cancellation.
constexpr std::chrono::milliseconds kCancelPoll{10};

// Metadata that is at hand without blocking (a static token, or the token that the query already
// has) goes onto the call itself: as call credentials it would cost every call a round through
// gRPC's credentials machinery, a good part of the plugin's own time per query. Anything else, and
// a token that may only travel over a secured transport when this one is not, goes through the call
// credentials, which then decide.
void AttachCredentials(const TokenCredentials& creds, bool secured, sdk::Clock::time_point deadline,
                       const sdk::Context& ctx, grpc::ClientContext& call) {
  if (secured || !creds.RequireTransportSecurity()) {
    if (const auto token = creds.ReadyToken()) {
      call.AddMetadata(kTokenHeader, *token);
      return;
    }
  }
  call.set_credentials(MakeCallCredentials(creds.ForCall(deadline, ctx)));
}

// The gateway's rejection of the token that a call carried; its message is the call's failure.
class TokenRejectedError final : public errors::ErrorNode {
 public:
  using ErrorNode::ErrorNode;
};

// The completion queue that a thread's gateway calls wait on, one call at a time, kept for the
// thread's life: a queue made per call costs an event descriptor and two turns of gRPC's
// process-wide start-up lock each time.
class ThreadQueue {
 public:
  ThreadQueue() = default;
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;
  ~ThreadQueue() {
    queue_.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue_.Next(&tag, &ok)) {
    }
  }
  grpc::CompletionQueue& get() { return queue_; }

 private:
  grpc::CompletionQueue queue_;
};

grpc::CompletionQueue& CallQueue() {
  thread_local ThreadQueue queue;
  return queue.get();
}

}  // namespace

GatewayClient::GatewayClient(std::shared_ptr<const GatewayConnection> conn, std::chrono::milliseconds time_limit)
    : conn_(std::move(conn)),
      credentials_(conn_ && conn_->credentials ? conn_->credentials->ForQuery() : nullptr),
      time_limit_(time_limit) {}

bool GatewayClient::RenewToken() const { return credentials_ && credentials_->Renew(); }

bool TokenRejected(const errors::Error& err) { return errors::As<TokenRejectedError>(err) != nullptr; }

sdk::Clock::time_point GatewayClient::Deadline(const sdk::Context& ctx) const {
  auto deadline = sdk::Clock::now() + time_limit_;
  if (auto caller = ctx.Deadline(); caller && *caller < deadline) deadline = *caller;
  return deadline;
}

errors::Result<GatewayAnswer> GatewayClient::ExecuteQuery(const sdk::Context& ctx, const stargate::Query& query,
                                                          sdk::Clock::time_point deadline,
                                                          google::protobuf::Arena& arena) const {
  if (!conn_ || !conn_->channel) return errors::New("failed to execute query: no connection to the gateway");
  if (errors::Error done = ctx.Err()) return errors::Wrapf(done, "failed to execute query: {}", done);

  auto traced = sdk::backend::tracing::StartClientSpan(ctx, "stargate.Stargate/ExecuteQuery",
                                                       {{"rpc.system", std::string("grpc")},
                                                        {"rpc.service", std::string("stargate.Stargate")},
                                                        {"rpc.method", std::string("ExecuteQuery")}});
  grpc::ClientContext call;
  for (const auto& [key, value] : traced.headers) call.AddMetadata(key, value);
  call.set_deadline(deadline);
  if (credentials_) AttachCredentials(*credentials_, conn_->secured, deadline, ctx, call);

  // Encoded straight into the slice that gRPC sends.
  grpc::Slice slice(query.ByteSizeLong());
  query.SerializeWithCachedSizesToArray(const_cast<uint8_t*>(slice.begin()));
  const grpc::ByteBuffer request(&slice, 1);
  grpc::ByteBuffer reply;
  grpc::Status status;

  // The asynchronous form, so that the caller's cancellation can end the call while it waits. The
  // call's end is the only event its queue sees: the wait ends with it, even once cancelled.
  grpc::CompletionQueue& cq = CallQueue();
  grpc::GenericStub stub(conn_->channel);
  auto reader = stub.PrepareUnaryCall(&call, kExecuteQuery, request, &cq);
  reader->StartCall();
  int finished = 0;
  reader->Finish(&reply, &status, &finished);
  errors::Error cancelled;
  void* tag = nullptr;
  bool ok = false;
  while (cq.AsyncNext(&tag, &ok, std::chrono::system_clock::now() + kCancelPoll) == grpc::CompletionQueue::TIMEOUT) {
    if (!cancelled) {
      if (errors::Error done = ctx.Err()) {
        cancelled = done;
        call.TryCancel();
      }
    }
  }
  sdk::backend::tracing::EndRpcClientSpan(*traced.span, status);

  // A cancellation that the token request saw first ends the call before this loop looks: the
  // failure is still the cancellation's. So is the caller's deadline, which gRPC's own timer
  // usually ends the call at before the poll above sees it pass, and a hair before the caller's
  // clock says so.
  if (!cancelled && !status.ok()) cancelled = ctx.Err();
  if (!cancelled && status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED) {
    if (const auto caller = ctx.Deadline(); caller && *caller <= deadline) cancelled = errors::DeadlineExceeded();
  }
  if (cancelled && !status.ok()) return errors::Wrapf(cancelled, "failed to execute query: {}", cancelled);
  if (!status.ok()) {
    std::string message = fmt::format("failed to execute query: {}", sdk::backend::grpcplugin::FromGrpcStatus(status));
    // A call that failed before it was sent, for want of a token, has none that could be rejected.
    if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED && credentials_ && credentials_->ReadyToken()) {
      return errors::Make<TokenRejectedError>(std::move(message));
    }
    return errors::New(std::move(message));
  }
  GatewayAnswer answer;
  answer.wire_bytes = reply.Length();
  answer.response = google::protobuf::Arena::CreateMessage<stargate::Response>(&arena);
  grpc::ProtoBufferReader in(&reply);
  if (!answer.response->ParseFromZeroCopyStream(&in)) {
    return errors::New("failed to execute query: the gateway's answer could not be read");
  }
  return answer;
}

errors::Result<stargate::Response> GatewayClient::ExecuteQuery(const sdk::Context& ctx,
                                                               const stargate::Query& query) const {
  google::protobuf::Arena arena;
  auto answer = ExecuteQuery(ctx, query, Deadline(ctx), arena);
  if (!answer.ok()) return answer.error();
  stargate::Response response;
  response.CopyFrom(*answer->response);
  return response;
}

}  // namespace vontra::meridaldb::plugin

/*
 * Passes the three stream operations to one handler, converting the request before the call and
 * the result after it. Subscribe and publish fill a single response, and leave it untouched on an
 * error; a run writes packets to the host for as long as the handler keeps sending. Handler errors
 * are returned unchanged.
 */
#include "sdk/backend/adapter/stream_adapter.h"

#include "sdk/backend/adapter/convert_requests.h"
#include "sdk/errors/kinds.h"

namespace vontra::sdk::backend {
namespace {

// The gRPC status code UNIMPLEMENTED.
constexpr int kUnimplementedCode = 12;

errors::Error NotImplemented() { return errors::RpcStatus(kUnimplementedCode, "not implemented"); }

// Adapts the call's stream to the packet interface that StreamSender is built on. It borrows the
// stream, and a refused write becomes an error the handler can act on.
class WirePacketSender final : public StreamPacketSender {
 public:
  explicit WirePacketSender(grpc::ServerWriterInterface<pluginv2::StreamPacket>* stream) : stream_(stream) {}
  errors::Error Send(const StreamPacket& packet) override {
    pluginv2::StreamPacket msg;
    msg.set_data(packet.Data);
    return stream_->Write(msg) ? errors::Error() : errors::New("stream closed by the host");
  }

 private:
  grpc::ServerWriterInterface<pluginv2::StreamPacket>* stream_;
};

}  // namespace

errors::Error streamSDKAdapter::SubscribeStream(const Context& ctx, const pluginv2::SubscribeStreamRequest& req,
                                                pluginv2::SubscribeStreamResponse* resp) {
  if (!streamHandler_) return NotImplemented();
  auto parsed = SubscribeStreamRequestFromProto(req);
  if (!parsed.ok()) return parsed.error();
  auto result = streamHandler_->SubscribeStream(ctx, *parsed);
  if (!result.ok()) return result.error();
  // The status number is carried over as it is, so the record's values must match those of the
  // wire enumeration.
  resp->set_status(static_cast<pluginv2::SubscribeStreamResponse::Status>(result->Status));
  // Initial data is optional; without it the response keeps its empty data field.
  if (result->InitialData) resp->set_data(result->InitialData->Data());
  return errors::Error();
}

errors::Error streamSDKAdapter::RunStream(const Context& ctx, const pluginv2::RunStreamRequest& req,
                                          grpc::ServerWriterInterface<pluginv2::StreamPacket>* stream) {
  if (!streamHandler_) return NotImplemented();
  auto parsed = RunStreamRequestFromProto(req);
  if (!parsed.ok()) return parsed.error();
  // Both objects live on this stack frame, so the handler must have finished with the sender by
  // the time RunStream returns.
  WirePacketSender packets(stream);
  StreamSender sender(packets);
  return streamHandler_->RunStream(ctx, *parsed, sender);
}

errors::Error streamSDKAdapter::PublishStream(const Context& ctx, const pluginv2::PublishStreamRequest& req,
                                              pluginv2::PublishStreamResponse* resp) {
  if (!streamHandler_) return NotImplemented();
  auto parsed = PublishStreamRequestFromProto(req);
  if (!parsed.ok()) return parsed.error();
  auto result = streamHandler_->PublishStream(ctx, *parsed);
  if (!result.ok()) return result.error();
  resp->set_status(static_cast<pluginv2::PublishStreamResponse::Status>(result->Status));
  resp->set_data(result->Data);
  return errors::Error();
}

}  // namespace vontra::sdk::backend

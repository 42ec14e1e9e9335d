/*
 * Serves the host's broker, shutdown and standard-output calls through the shared RpcServer. Each
 * method describes its call in a constant RpcInfo and passes its work as a lambda to RunUnary or
 * RunStream. The two streaming methods also report messages to an ObservedStream as they go.
 */
#include "sdk/backend/grpcplugin/connection_services.h"

#include <fmt/format.h>

#include "sdk/rpcstatus/rpc_status.h"

namespace vontra::sdk::backend::grpcplugin {

grpc::Status BrokerService::StartStream(grpc::ServerContext* context,
                                        grpc::ServerReaderWriter<plugin::ConnInfo, plugin::ConnInfo>* stream) {
  static constexpr RpcInfo kInfo{"/plugin.GRPCBroker/StartStream", true, true};
  ObservedStream observed;
  return server_.RunStream(*context, kInfo, observed, [&](const Context&) -> errors::Error {
    plugin::ConnInfo info;
    while (stream->Read(&info)) {
      observed.MessageReceived();
      // A message with the ack flag set is itself an answer and gets no reply; other offers are
      // read and dropped. A knock for ID 5 comes back with knock and ack set and the error "no
      // server is brokered under ID 5".
      if (info.has_knock() && info.knock().knock() && !info.knock().ack()) {
        plugin::ConnInfo answer;
        answer.set_service_id(info.service_id());
        answer.mutable_knock()->set_knock(true);
        answer.mutable_knock()->set_ack(true);
        answer.mutable_knock()->set_error(fmt::format("no server is brokered under ID {}", info.service_id()));
        // A failed write means the stream can carry no more answers, so the loop ends without an
        // error.
        if (!stream->Write(answer)) break;
        observed.MessageSent();
      }
    }
    return {};
  });
}

grpc::Status ControllerService::Shutdown(grpc::ServerContext* context, const plugin::Empty* request,
                                         plugin::Empty* response) {
  static constexpr RpcInfo kInfo{"/plugin.GRPCController/Shutdown", false, false};
  return server_.RunUnary(*context, kInfo, *request, [&](const Context&) -> errors::Error {
    // The callback runs inside this call, so it must not wait for the server to finish its calls.
    // Without a callback the request succeeds and does nothing.
    if (shutdown_) shutdown_();
    return {};
  });
}

grpc::Status StdioService::StreamStdio(grpc::ServerContext* context, const google::protobuf::Empty* request,
                                       grpc::ServerWriter<plugin::StdioData>* writer) {
  static constexpr RpcInfo kInfo{"/plugin.GRPCStdio/StreamStdio", false, true};
  ObservedStream observed;
  return server_.RunStream(*context, kInfo, observed, [&](const Context& ctx) -> errors::Error {
    observed.MessageReceived();  // the host's one request
    // The predicate tells the relay that the call was cancelled; an empty result ends the stream
    // normally.
    while (auto chunk = relay_.Next([&] { return static_cast<bool>(ctx.Err()); })) {
      plugin::StdioData data;
      data.set_channel(chunk->channel == StdioChannel::Stdout ? plugin::StdioData::STDOUT : plugin::StdioData::STDERR);
      data.set_data(std::move(chunk->data));
      if (!writer->Write(data)) return {};
      observed.MessageSent();
    }
    return {};
  });
}

}  // namespace vontra::sdk::backend::grpcplugin

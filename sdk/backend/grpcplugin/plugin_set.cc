/*
 * Connects the plugin's server objects to gRPC: a GRPCServer method registers an adapter service
 * under its protobuf name, and the adapter forwards calls to the server object it shares. Calls
 * pass through Unary or ServerStreaming, which hand the operation to the RpcServer as a callback,
 * so that its interceptors run around it. The adapters hold no state besides the RpcServer
 * reference and the shared server object. gRPC calls them concurrently, so the server objects must
 * cope with parallel calls.
 */
#include "sdk/backend/grpcplugin/plugin_set.h"

namespace vontra::sdk::backend::grpcplugin {
namespace {

// The call path of one unary method: the server's interceptors around the server's operation.
template <typename Server, typename Req, typename Resp>
grpc::Status Unary(const RpcServer& rpc, grpc::ServerContext* context, const RpcInfo& info, Server& server,
                   errors::Error (Server::*op)(const Context&, const Req&, Resp*), const Req* req, Resp* resp) {
  // The operation is a member pointer, so one template fits the unary methods of all the servers.
  // It fills `resp` in place and returns an error, which RunUnary turns into the gRPC status. The
  // callback captures by reference and is valid only until this function returns.
  return rpc.RunUnary(*context, info, *req, [&](const Context& ctx) { return (server.*op)(ctx, *req, resp); });
}

// The call path of one server-streaming method; interceptors see the request arrive and every
// message sent.
template <typename Server, typename Req, typename Msg>
grpc::Status ServerStreaming(const RpcServer& rpc, grpc::ServerContext* context, const RpcInfo& info, Server& server,
                             errors::Error (Server::*op)(const Context&, const Req&, grpc::ServerWriterInterface<Msg>*),
                             const Req* req, grpc::ServerWriter<Msg>* writer) {
  // Lives outside the callback because RunStream watches the same object that the writer below
  // reports to.
  ObservedStream observed;
  return rpc.RunStream(*context, info, observed, [&](const Context& ctx) {
    // gRPC has already read the single request before the handler starts, so its arrival is
    // reported by hand, inside the call, where the interceptors are in place.
    observed.MessageReceived();
    // The operation gets this wrapper instead of gRPC's writer; a message written to `writer`
    // directly would go out unobserved.
    ObservedWriter<Msg> observed_writer(writer, observed);
    return (server.*op)(ctx, *req, &observed_writer);
  });
}

// Adapter for the two diagnostics calls, both unary. The pattern is the same in the adapters
// below: the RpcServer is held by reference and must outlive the service, while the server object
// is kept alive by shared ownership.
class DiagnosticsService final : public pluginv2::Diagnostics::Service {
 public:
  DiagnosticsService(const RpcServer& rpc, std::shared_ptr<DiagnosticsServer> server)
      : rpc_(rpc), server_(std::move(server)) {}
  grpc::Status CheckHealth(grpc::ServerContext* c, const pluginv2::CheckHealthRequest* req,
                           pluginv2::CheckHealthResponse* resp) override {
    // The full method name, "/" + service + "/" + method, is written by hand and must match the
    // protobuf definition: it is what the interceptors are told about the call.
    static constexpr RpcInfo kInfo{"/pluginv2.Diagnostics/CheckHealth"};
    return Unary(rpc_, c, kInfo, *server_, &DiagnosticsServer::CheckHealth, req, resp);
  }
  grpc::Status CollectMetrics(grpc::ServerContext* c, const pluginv2::CollectMetricsRequest* req,
                              pluginv2::CollectMetricsResponse* resp) override {
    static constexpr RpcInfo kInfo{"/pluginv2.Diagnostics/CollectMetrics"};
    return Unary(rpc_, c, kInfo, *server_, &DiagnosticsServer::CollectMetrics, req, resp);
  }

 private:
  const RpcServer& rpc_;
  std::shared_ptr<DiagnosticsServer> server_;
};

class ResourceService final : public pluginv2::Resource::Service {
 public:
  ResourceService(const RpcServer& rpc, std::shared_ptr<ResourceServer> server)
      : rpc_(rpc), server_(std::move(server)) {}
  grpc::Status CallResource(grpc::ServerContext* c, const pluginv2::CallResourceRequest* req,
                            grpc::ServerWriter<pluginv2::CallResourceResponse>* writer) override {
    // The flags mark a call with one request and a stream of responses; unary methods leave them
    // at their defaults.
    static constexpr RpcInfo kInfo{"/pluginv2.Resource/CallResource", false, true};
    return ServerStreaming(rpc_, c, kInfo, *server_, &ResourceServer::CallResource, req, writer);
  }

 private:
  const RpcServer& rpc_;
  std::shared_ptr<ResourceServer> server_;
};

// Written out rather than generated: QueryData answers with the serialised response, which gRPC
// sends as it is instead of serialising a message into a second copy of the frames.
class DataService final : public grpc::Service {
  // The same constants route the call and describe it to the interceptors, so the two cannot drift
  // apart. gRPC keeps the pointer it is given, which static storage keeps valid.
  static constexpr char kQueryData[] = "/pluginv2.Data/QueryData";
  static constexpr char kQueryChunkedData[] = "/pluginv2.Data/QueryChunkedData";

 public:
  DataService(const RpcServer& rpc, std::shared_ptr<DataServer> server) : rpc_(rpc), server_(std::move(server)) {
    // AddMethod takes ownership of the method, and the method of its handler, hence the bare new.
    // The last two template arguments choose how messages are converted: the request is parsed as
    // a protobuf message, while the response is a ByteBuffer that passes through untouched.
    AddMethod(new grpc::internal::RpcServiceMethod(
        kQueryData, grpc::internal::RpcMethod::NORMAL_RPC,
        new grpc::internal::RpcMethodHandler<DataService, pluginv2::QueryDataRequest, grpc::ByteBuffer,
                                             grpc::protobuf::MessageLite, grpc::ByteBuffer>(
            [](DataService* s, grpc::ServerContext* c, const pluginv2::QueryDataRequest* req, grpc::ByteBuffer* resp) {
              return s->QueryData(c, req, resp);
            },
            this)));
    // The chunked call writes ordinary protobuf messages, so it needs no ByteBuffer and uses
    // gRPC's standard streaming handler. Both handlers keep `this`, so the service must stay at
    // one address; Register makes it with make_shared.
    AddMethod(new grpc::internal::RpcServiceMethod(
        kQueryChunkedData, grpc::internal::RpcMethod::SERVER_STREAMING,
        new grpc::internal::ServerStreamingHandler<DataService, pluginv2::QueryChunkedDataRequest,
                                                   pluginv2::QueryChunkedDataResponse>(
            [](DataService* s, grpc::ServerContext* c, const pluginv2::QueryChunkedDataRequest* req,
               grpc::ServerWriter<pluginv2::QueryChunkedDataResponse>* writer) {
              return s->QueryChunkedData(c, req, writer);
            },
            this)));
  }

 private:
  // `resp` must end up holding the encoded response message: the host decodes these bytes as such,
  // and nothing here checks them.
  grpc::Status QueryData(grpc::ServerContext* c, const pluginv2::QueryDataRequest* req, grpc::ByteBuffer* resp) {
    static constexpr RpcInfo kInfo{kQueryData};
    return Unary(rpc_, c, kInfo, *server_, &DataServer::QueryData, req, resp);
  }
  grpc::Status QueryChunkedData(grpc::ServerContext* c, const pluginv2::QueryChunkedDataRequest* req,
                                grpc::ServerWriter<pluginv2::QueryChunkedDataResponse>* writer) {
    static constexpr RpcInfo kInfo{kQueryChunkedData, false, true};
    return ServerStreaming(rpc_, c, kInfo, *server_, &DataServer::QueryChunkedData, req, writer);
  }

  const RpcServer& rpc_;
  std::shared_ptr<DataServer> server_;
};

// Mixes unary and streaming calls: subscribing and publishing give one answer, running a stream
// sends packets.
class StreamService final : public pluginv2::Stream::Service {
 public:
  StreamService(const RpcServer& rpc, std::shared_ptr<StreamServer> server) : rpc_(rpc), server_(std::move(server)) {}
  grpc::Status SubscribeStream(grpc::ServerContext* c, const pluginv2::SubscribeStreamRequest* req,
                               pluginv2::SubscribeStreamResponse* resp) override {
    static constexpr RpcInfo kInfo{"/pluginv2.Stream/SubscribeStream"};
    return Unary(rpc_, c, kInfo, *server_, &StreamServer::SubscribeStream, req, resp);
  }
  grpc::Status RunStream(grpc::ServerContext* c, const pluginv2::RunStreamRequest* req,
                         grpc::ServerWriter<pluginv2::StreamPacket>* writer) override {
    static constexpr RpcInfo kInfo{"/pluginv2.Stream/RunStream", false, true};
    // The call lasts until the server's RunStream returns, and occupies a gRPC thread for that
    // long.
    return ServerStreaming(rpc_, c, kInfo, *server_, &StreamServer::RunStream, req, writer);
  }
  grpc::Status PublishStream(grpc::ServerContext* c, const pluginv2::PublishStreamRequest* req,
                             pluginv2::PublishStreamResponse* resp) override {
    static constexpr RpcInfo kInfo{"/pluginv2.Stream/PublishStream"};
    return Unary(rpc_, c, kInfo, *server_, &StreamServer::PublishStream, req, resp);
  }

 private:
  const RpcServer& rpc_;
  std::shared_ptr<StreamServer> server_;
};

// Both calls take the same request type and differ in their answer, so the member pointer and the
// response type must be changed together.
class AdmissionService final : public pluginv2::AdmissionControl::Service {
 public:
  AdmissionService(const RpcServer& rpc, std::shared_ptr<AdmissionServer> server)
      : rpc_(rpc), server_(std::move(server)) {}
  grpc::Status ValidateAdmission(grpc::ServerContext* c, const pluginv2::AdmissionRequest* req,
                                 pluginv2::ValidationResponse* resp) override {
    static constexpr RpcInfo kInfo{"/pluginv2.AdmissionControl/ValidateAdmission"};
    return Unary(rpc_, c, kInfo, *server_, &AdmissionServer::ValidateAdmission, req, resp);
  }
  grpc::Status MutateAdmission(grpc::ServerContext* c, const pluginv2::AdmissionRequest* req,
                               pluginv2::MutationResponse* resp) override {
    static constexpr RpcInfo kInfo{"/pluginv2.AdmissionControl/MutateAdmission"};
    return Unary(rpc_, c, kInfo, *server_, &AdmissionServer::MutateAdmission, req, resp);
  }

 private:
  const RpcServer& rpc_;
  std::shared_ptr<AdmissionServer> server_;
};

class ConversionService final : public pluginv2::ResourceConversion::Service {
 public:
  ConversionService(const RpcServer& rpc, std::shared_ptr<ConversionServer> server)
      : rpc_(rpc), server_(std::move(server)) {}
  grpc::Status ConvertObjects(grpc::ServerContext* c, const pluginv2::ConversionRequest* req,
                              pluginv2::ConversionResponse* resp) override {
    static constexpr RpcInfo kInfo{"/pluginv2.ResourceConversion/ConvertObjects"};
    return Unary(rpc_, c, kInfo, *server_, &ConversionServer::ConvertObjects, req, resp);
  }

 private:
  const RpcServer& rpc_;
  std::shared_ptr<ConversionServer> server_;
};

// Builds the adapter named by the first template argument and registers it; the server type is
// deduced from the pointer.
template <typename Service, typename Server>
errors::Error Register(RpcServer& rpc, const char* name, const std::shared_ptr<Server>& server) {
  // Caught at registration, since the adapters dereference the pointer unchecked on every call. A
  // null data server gives "no server for pluginv2.Data", on which ServeHostConnection logs the
  // error and returns before the handshake.
  if (!server) return errors::Errorf("no server for {}", name);
  return rpc.RegisterService(name, std::make_shared<Service>(rpc, server));
}

}  // namespace

// The name must equal the service part of the adapter's method names: "pluginv2.Diagnostics" for
// "/pluginv2.Diagnostics/CheckHealth". ServeHostConnection calls this before it starts the server.
errors::Error DiagnosticsGRPCPlugin::GRPCServer(RpcServer& server) {
  return Register<DiagnosticsService>(server, "pluginv2.Diagnostics", server_);
}
errors::Error ResourceGRPCPlugin::GRPCServer(RpcServer& server) {
  return Register<ResourceService>(server, "pluginv2.Resource", server_);
}
// DataService has no generated base class, so its name is tied to the paths in kQueryData and
// kQueryChunkedData by hand alone.
errors::Error DataGRPCPlugin::GRPCServer(RpcServer& server) {
  return Register<DataService>(server, "pluginv2.Data", server_);
}
errors::Error StreamGRPCPlugin::GRPCServer(RpcServer& server) {
  return Register<StreamService>(server, "pluginv2.Stream", server_);
}
errors::Error AdmissionGRPCPlugin::GRPCServer(RpcServer& server) {
  return Register<AdmissionService>(server, "pluginv2.AdmissionControl", server_);
}
errors::Error ConversionGRPCPlugin::GRPCServer(RpcServer& server) {
  return Register<ConversionService>(server, "pluginv2.ResourceConversion", server_);
}

}  // namespace vontra::sdk::backend::grpcplugin

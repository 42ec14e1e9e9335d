/*
 * Answers health checks from the requested service name alone; no health state is stored. Both
 * calls run through the shared RpcServer, Check as a unary call that returns at once and Watch as
 * a stream that sends one status and then holds its thread until the call's context is done.
 */
#include "sdk/backend/grpcplugin/health_service.h"

#include <chrono>
#include <string_view>
#include <thread>

#include "sdk/rpcstatus/rpc_status.h"

namespace vontra::sdk::backend::grpcplugin {
namespace {

using grpc::health::v1::HealthCheckResponse;

bool Served(std::string_view service) { return service.empty() || service == "plugin"; }

// How often an open Watch looks whether its call has ended.
constexpr auto kWatchPoll = std::chrono::milliseconds(50);

}  // namespace

grpc::Status HealthService::Check(grpc::ServerContext* context, const grpc::health::v1::HealthCheckRequest* request,
                                  HealthCheckResponse* response) {
  static constexpr RpcInfo kInfo{"/grpc.health.v1.Health/Check", false, false};
  return server_.RunUnary(*context, kInfo, *request, [&](const Context&) -> errors::Error {
    if (!Served(request->service()))
      return FromGrpcStatus(grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service"));
    response->set_status(HealthCheckResponse::SERVING);
    return {};
  });
}

grpc::Status HealthService::Watch(grpc::ServerContext* context, const grpc::health::v1::HealthCheckRequest* request,
                                  grpc::ServerWriter<HealthCheckResponse>* writer) {
  static constexpr RpcInfo kInfo{"/grpc.health.v1.Health/Watch", false, true};
  ObservedStream observed;
  return server_.RunStream(*context, kInfo, observed, [&](const Context& ctx) -> errors::Error {
    // gRPC has already read the single request before Watch is entered, so it is reported to the
    // observer by hand.
    observed.MessageReceived();
    HealthCheckResponse response;
    response.set_status(Served(request->service()) ? HealthCheckResponse::SERVING
                                                   : HealthCheckResponse::SERVICE_UNKNOWN);
    // A failed write means the stream can take no more messages, so the call ends without an error
    // and nothing is counted as sent. Otherwise the loop below notices the end of the call up to
    // about 50 ms late.
    if (!writer->Write(response)) return {};
    observed.MessageSent();
    while (!ctx.Done()) std::this_thread::sleep_for(kWatchPoll);
    return {};
  });
}

}  // namespace vontra::sdk::backend::grpcplugin

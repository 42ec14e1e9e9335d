// The floor the plugin's throughput is held against: a bare gRPC server on a Unix socket whose
// QueryData does nothing but the one gateway call that the plugin's does, with the gateway's
// answer passed through as the only frame, and whose grpc.health Check answers at once. The
// round-trip benchmark starts it beside the plugin, in the same run.
//
//   floor_server --socket PATH --gateway HOST:PORT --ca PEM-FILE --token TOKEN --cql STATEMENT
//                [--max-pollers N] [--callback]
//
// --max-pollers sets the synchronous server's most idle threads (gRPC's default when absent), so
// that the benchmark can give the floor the plugin's setting and keep whichever serves it better.
// --callback serves both methods with gRPC's callback API instead, the gateway call made with the
// callback stub: no thread waits for the gateway, and the call ends on the thread that read its
// answer.
//
// It prints "serving" on standard output once it serves, and serves until it is killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <absl/synchronization/mutex.h>
#include <grpcpp/grpcpp.h>

#include "grpc/health/v1/health.grpc.pb.h"
#include "pluginv2/backend.grpc.pb.h"
#include "stargate/stargate.grpc.pb.h"

namespace {

class PassThroughData final : public pluginv2::Data::Service {
 public:
  PassThroughData(std::shared_ptr<grpc::Channel> gateway, std::string token, std::string cql)
      : stub_(stargate::Stargate::NewStub(std::move(gateway))), token_(std::move(token)), cql_(std::move(cql)) {}

  grpc::Status QueryData(grpc::ServerContext*, const pluginv2::QueryDataRequest*,
                         pluginv2::QueryDataResponse* response) override {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    ctx.AddMetadata("x-cassandra-token", token_);
    stargate::Query query;
    query.set_cql(cql_);
    stargate::Response answer;
    const grpc::Status status = stub_->ExecuteQuery(&ctx, query, &answer);
    if (!status.ok()) return status;
    (*response->mutable_responses())["A"].add_frames(answer.SerializeAsString());
    return grpc::Status::OK;
  }

 private:
  std::unique_ptr<stargate::Stargate::Stub> stub_;
  std::string token_;
  std::string cql_;
};

// The same QueryData on the callback API.
class CallbackPassThroughData final : public pluginv2::Data::CallbackService {
 public:
  CallbackPassThroughData(std::shared_ptr<grpc::Channel> gateway, std::string token, std::string cql)
      : stub_(stargate::Stargate::NewStub(std::move(gateway))), token_(std::move(token)), cql_(std::move(cql)) {}

  grpc::ServerUnaryReactor* QueryData(grpc::CallbackServerContext* context, const pluginv2::QueryDataRequest*,
                                      pluginv2::QueryDataResponse* response) override {
    grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
    // Lives until the gateway's answer is in.
    struct GatewayCall {
      grpc::ClientContext ctx;
      stargate::Query query;
      stargate::Response answer;
    };
    auto* call = new GatewayCall;
    call->ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    call->ctx.AddMetadata("x-cassandra-token", token_);
    call->query.set_cql(cql_);
    stub_->async()->ExecuteQuery(&call->ctx, &call->query, &call->answer,
                                 [call, reactor, response](const grpc::Status& status) {
                                   if (status.ok()) {
                                     (*response->mutable_responses())["A"].add_frames(call->answer.SerializeAsString());
                                   }
                                   delete call;
                                   reactor->Finish(status);
                                 });
    return reactor;
  }

 private:
  std::unique_ptr<stargate::Stargate::Stub> stub_;
  std::string token_;
  std::string cql_;
};

class CallbackServing final : public grpc::health::v1::Health::CallbackService {
 public:
  grpc::ServerUnaryReactor* Check(grpc::CallbackServerContext* context, const grpc::health::v1::HealthCheckRequest*,
                                  grpc::health::v1::HealthCheckResponse* response) override {
    response->set_status(grpc::health::v1::HealthCheckResponse::SERVING);
    grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
};

class Serving final : public grpc::health::v1::Health::Service {
 public:
  grpc::Status Check(grpc::ServerContext*, const grpc::health::v1::HealthCheckRequest*,
                     grpc::health::v1::HealthCheckResponse* response) override {
    response->set_status(grpc::health::v1::HealthCheckResponse::SERVING);
    return grpc::Status::OK;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string socket, gateway, ca, token, cql;
  int max_pollers = 0;
  bool callback = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--callback") {
      callback = true;
      continue;
    }
    if (i + 1 == argc) break;
    if (arg == "--socket") socket = argv[i + 1];
    if (arg == "--gateway") gateway = argv[i + 1];
    if (arg == "--ca") ca = argv[i + 1];
    if (arg == "--token") token = argv[i + 1];
    if (arg == "--cql") cql = argv[i + 1];
    if (arg == "--max-pollers") max_pollers = std::atoi(argv[i + 1]);
    ++i;
  }
  if (socket.empty() || gateway.empty() || ca.empty() || cql.empty()) {
    std::fprintf(stderr,
                 "usage: floor_server --socket PATH --gateway HOST:PORT --ca PEM-FILE --token TOKEN --cql STATEMENT "
                 "[--max-pollers N] [--callback]\n");
    return 2;
  }
  // The same platform settings as the plugin: without Abseil's lock-order checker.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  std::ifstream ca_file(ca);
  std::stringstream ca_pem;
  ca_pem << ca_file.rdbuf();
  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = ca_pem.str();
  auto channel = grpc::CreateChannel(gateway, grpc::SslCredentials(ssl));

  PassThroughData data(channel, token, cql);
  Serving health;
  CallbackPassThroughData callback_data(channel, token, cql);
  CallbackServing callback_health;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + socket, grpc::InsecureServerCredentials());
  if (callback) {
    builder.RegisterService(&callback_data);
    builder.RegisterService(&callback_health);
  } else {
    builder.RegisterService(&data);
    builder.RegisterService(&health);
  }
  if (max_pollers > 0) builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, max_pollers);
  auto server = builder.BuildAndStart();
  if (!server) return 1;
  std::printf("serving\n");
  std::fflush(stdout);
  server->Wait();
  return 0;
}

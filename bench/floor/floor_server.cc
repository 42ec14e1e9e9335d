// The floor the plugin's throughput is held against: a bare synchronous gRPC server on a Unix
// socket whose QueryData does nothing but the one gateway call that the plugin's does, with the
// gateway's answer passed through as the only frame, and whose grpc.health Check answers at once.
// The round-trip benchmark starts it beside the plugin, in the same run.
//
//   floor_server --socket PATH --gateway HOST:PORT --ca PEM-FILE --token TOKEN --cql STATEMENT
//                [--max-pollers N]
//
// --max-pollers sets the synchronous server's most idle threads (gRPC's default when absent), so
// that the benchmark can give the floor the plugin's setting and keep whichever serves it better.
//
// It prints "serving" on standard output once it serves, and serves until it is killed.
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
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--socket") socket = argv[i + 1];
    if (arg == "--gateway") gateway = argv[i + 1];
    if (arg == "--ca") ca = argv[i + 1];
    if (arg == "--token") token = argv[i + 1];
    if (arg == "--cql") cql = argv[i + 1];
    if (arg == "--max-pollers") max_pollers = std::atoi(argv[i + 1]);
  }
  if (socket.empty() || gateway.empty() || ca.empty() || cql.empty()) {
    std::fprintf(stderr,
                 "usage: floor_server --socket PATH --gateway HOST:PORT --ca PEM-FILE --token TOKEN --cql STATEMENT "
                 "[--max-pollers N]\n");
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
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + socket, grpc::InsecureServerCredentials());
  builder.RegisterService(&data);
  builder.RegisterService(&health);
  if (max_pollers > 0) builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, max_pollers);
  auto server = builder.BuildAndStart();
  if (!server) return 1;
  std::printf("serving\n");
  std::fflush(stdout);
  server->Wait();
  return 0;
}

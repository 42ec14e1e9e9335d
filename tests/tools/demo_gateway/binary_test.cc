// Runs the vontra-demo-gateway program as the demo does: starts it, reads the addresses it
// prints, queries it, and stops it with SIGTERM.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "stargate/stargate.grpc.pb.h"
#include "tests/support/plugin_launch.h"
#include "tests/support/temp_dir.h"

// c-ares keeps a few bytes per resolved name for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcares.so\n"; }

namespace {

using ::testing::StartsWith;
using namespace std::chrono_literals;

// The program, started with its output on pipes as the demo starts it.
class DemoGatewayProcess {
 public:
  explicit DemoGatewayProcess(std::vector<std::string> args) {
    vontra::test_support::PluginProcess::Options options;
    options.binary = VONTRA_DEMO_GATEWAY;
    options.args = std::move(args);
    process_ = vontra::test_support::Launch(std::move(options));
  }

  // The next line the program prints, without its line feed; empty when the output ends first.
  std::string Line() { return process_->StdoutLine(next_line_++, 10s).value_or(""); }

  // Sends SIGTERM and returns the exit status.
  int Stop() {
    ::kill(process_->pid(), SIGTERM);
    return process_->Wait(10s).value_or(-1);
  }

 private:
  std::unique_ptr<vontra::test_support::PluginProcess> process_;
  std::size_t next_line_ = 0;
};

// The address in "... listening on HOST:PORT[ (TLS)]".
std::string AddressOf(const std::string& line) {
  auto at = line.find(" on ");
  std::string rest = line.substr(at + 4);
  return rest.substr(0, rest.find(' '));
}

TEST(DemoGatewayBinaryTest, ServesTheSampleKeyspaceOverTlsWithATokenCheck) {
  const vontra::test_support::TempDir tls_dir("demo-gateway-");
  const std::string& dir = tls_dir.path();
  DemoGatewayProcess gateway({"--listen", "127.0.0.1:0", "--tls-dir", dir, "--token", "demo-token", "--auth-listen",
                              "127.0.0.1:0", "--auth-user", "u", "--auth-password", "p"});
  const std::string grpc_line = gateway.Line();
  ASSERT_THAT(grpc_line, StartsWith("gateway listening on localhost:"));
  EXPECT_THAT(gateway.Line(), StartsWith("token service listening on localhost:"));
  EXPECT_EQ(gateway.Line(), "trust root " + dir + "/ca.pem");

  grpc::SslCredentialsOptions ssl;
  std::FILE* f = std::fopen((dir + "/ca.pem").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[8192];
  ssl.pem_root_certs.assign(buf, std::fread(buf, 1, sizeof buf, f));
  std::fclose(f);
  auto stub = stargate::Stargate::NewStub(grpc::CreateChannel(AddressOf(grpc_line), grpc::SslCredentials(ssl)));

  for (const char* token : {"demo-token", "other"}) {
    grpc::ClientContext ctx;
    ctx.AddMetadata("x-cassandra-token", token);
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    stargate::Query query;
    query.set_cql("select keyspace_name from system_schema.keyspaces;");
    stargate::Response response;
    grpc::Status status = stub->ExecuteQuery(&ctx, query, &response);
    if (std::string(token) == "demo-token") {
      ASSERT_TRUE(status.ok()) << status.error_message();
      EXPECT_GT(response.result_set().rows_size(), 1);
    } else {
      EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
    }
  }
  EXPECT_EQ(gateway.Stop(), 0);
}

TEST(DemoGatewayBinaryTest, RefusesATokenServiceWithoutCredentials) {
  DemoGatewayProcess gateway({"--listen", "127.0.0.1:0", "--auth-listen", "127.0.0.1:0"});
  EXPECT_EQ(gateway.Line(), "");
  EXPECT_EQ(gateway.Stop(), 2);
}

}  // namespace

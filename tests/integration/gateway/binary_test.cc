// Runs the vontra-demo-gateway program as the demo does: starts it, reads the addresses it
// prints, queries it, and stops it with SIGTERM.
#include <fcntl.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "stargate/stargate.grpc.pb.h"

// c-ares keeps a few bytes per resolved name for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcares.so\n"; }

namespace {

using ::testing::StartsWith;

// Runs the gateway program as a child whose standard output is a pipe, so the tests can read what
// it prints, call it over gRPC and check how it exits. The constructor forks and executes, Line()
// hands out the output in printed order, and Stop() ends the child and collects its status. The
// gRPC channel takes its address from the first line, so that line is read before a client is
// created.
class DemoGatewayProcess {
 public:
  explicit DemoGatewayProcess(std::vector<std::string> args) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      std::string program = VONTRA_DEMO_GATEWAY;
      argv.push_back(program.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached when execv fails. _exit skips the exit handlers and unflushed buffers copied from
      // the parent, and Stop() can then report 127.
      _exit(127);
    }
    // While the parent held a write end, fgets would never see the end of the output after the
    // child exits.
    close(out[1]);
    out_ = fdopen(out[0], "r");
  }
  ~DemoGatewayProcess() {
    if (pid_ > 0) Stop();
    if (out_ != nullptr) fclose(out_);
  }

  // The next line the program prints, without its line feed.
  std::string Line() {
    char buf[512];
    if (fgets(buf, sizeof buf, out_) == nullptr) return "";
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  // Sends SIGTERM and returns the exit status.
  int Stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Keeps the destructor from signalling and waiting a second time.
    pid_ = -1;
    // Death by signal gives -1, so a status of 0 shows that the program caught SIGTERM and exited
    // by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// The address in "... listening on HOST:PORT[ (TLS)]".
std::string AddressOf(const std::string& line) {
  // "gateway listening on localhost:4000 (TLS)" has " on " at 17, so the rest starts at 21 and is
  // cut at its first space: "localhost:4000". Without a suffix, find gives npos and the whole rest
  // is kept.
  auto at = line.find(" on ");
  std::string rest = line.substr(at + 4);
  return rest.substr(0, rest.find(' '));
}

TEST(DemoGatewayBinaryTest, ServesTheSampleKeyspaceOverTlsWithATokenCheck) {
  char pattern[] = "/tmp/demo-gateway-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // Port 0 lets the system pick free ports, which is why the real ones are read from the output.
  DemoGatewayProcess gateway({"--listen", "127.0.0.1:0", "--tls-dir", dir, "--token", "demo-token",
                              "--auth-listen", "127.0.0.1:0", "--auth-user", "u", "--auth-password", "p"});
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
  std::filesystem::remove_all(dir);
}

TEST(DemoGatewayBinaryTest, RefusesATokenServiceWithoutCredentials) {
  DemoGatewayProcess gateway({"--listen", "127.0.0.1:0", "--auth-listen", "127.0.0.1:0"});
  EXPECT_EQ(gateway.Line(), "");
  // The child has ended its output by now. Until waitpid collects it, the signal does no harm and
  // its own exit status, 2, is still there to read.
  EXPECT_EQ(gateway.Stop(), 2);
}

}  // namespace

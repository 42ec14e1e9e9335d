// The standalone debugging mode as a developer and the host meet it: a copy of the built plugin in
// a temporary plugin tree, started by hand with -standalone and by the host, in front of the demo
// gateway.
#include <grpcpp/create_channel.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/sample_gateway.h"
#include "tests/support/temp_dir.h"
#include "tools/host_simulator/handshake.h"
#include "tools/host_simulator/plugin_host.h"
#include "tools/host_simulator/plugin_process.h"
#include "tools/host_simulator/requests.h"

namespace vontra {
namespace {

namespace hs = tools::host_simulator;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr char kPluginId[] = "vontra-meridaldb-datasource";
constexpr char kAddressVariable[] = "VT_PLUGIN_GRPC_ADDRESS_VONTRA_MERIDALDB_DATASOURCE";
constexpr char kToken[] = "standalone-token";
// A standard-logger line's date and time.
constexpr char kStamp[] = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

std::string Content(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned Mode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool Contains(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

// A plugin source tree: "pkg", where the developer starts the server, and "dist" with the manifest
// and a copy of the executable. The copy matters: the standalone server ends every process that
// runs its executable, and other tests run the built one at the same time.
class PluginTree {
 public:
  explicit PluginTree(std::string id = kPluginId) : dir_("vontra-standalone-e2e-"), root_(dir_.path()) {
    fs::create_directories(pkg());
    fs::create_directories(dist());
    std::ofstream(dist() / "plugin.json") << R"({"type":"datasource","name":"MeridalDB","id":")" << id
                                          << R"(","backend":true,"executable":"vontra-meridaldb-datasource"})";
    fs::copy_file(VONTRA_PLUGIN_BINARY, exe());
  }
  fs::path pkg() const { return root_ / "pkg"; }
  fs::path dist() const { return root_ / "dist"; }
  std::string exe() const { return dist() / "vontra-meridaldb-datasource"; }

 private:
  test_support::TempDir dir_;
  fs::path root_;
};

class Standalone : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto gateway = test_support::SampleGateway::Start(kToken);
    ASSERT_TRUE(gateway.ok()) << gateway.error().Message();
    gateway_ = gateway->release();
  }

  static void TearDownTestSuite() {
    delete gateway_;
    gateway_ = nullptr;
  }

  // The copy the host starts: the host's environment, from wherever the host runs.
  static hs::PluginHost::Options HostOptions(const PluginTree& tree) {
    hs::PluginHost::Options options;
    options.binary = tree.exe();
    options.env = {gateway_->TrustVariable()};
    return options;
  }

  // The same, as a bare process: for a locator, which answers none of the host's own services.
  static hs::PluginProcess::Options HostProcess(const PluginTree& tree) {
    hs::PluginProcess::Options options;
    options.binary = tree.exe();
    options.env = {{hs::kMagicCookieKey, hs::kMagicCookieValue}, {"PLUGIN_PROTOCOL_VERSIONS", "2"}};
    options.unset = {kAddressVariable};
    return options;
  }

  // The developer's start: -standalone from the tree's "pkg" folder, not through the host.
  static hs::PluginProcess::Options DeveloperStart(const PluginTree& tree) {
    hs::PluginProcess::Options options;
    options.binary = tree.exe();
    options.args = {"-standalone"};
    options.cwd = tree.pkg();
    options.env = {gateway_->TrustVariable()};
    options.unset = {hs::kMagicCookieKey, kAddressVariable};
    return options;
  }

  static pluginv2::QueryDataRequest Request() {
    const hs::DataSourceConfig ds = gateway_->DataSource(1, "ds-standalone");
    hs::QuerySpec a;
    a.ref_id = "A";
    a.json = R"({"rawSql":"select host, ts, value from demo.metrics limit 3","format":"table"})";
    a.to_ms = 1000;
    a.interval_ms = 1000;
    return hs::MakeQueryDataRequest(hs::HostIdentity{}, ds, {a}, pluginv2::DataFrameFormat(1));
  }

  static test_support::SampleGateway* gateway_;
};

test_support::SampleGateway* Standalone::gateway_ = nullptr;

TEST_F(Standalone, ServerTakesOverFromTheHostCopyAndHandsBackOnSigterm) {
  PluginTree tree;
  // The host's copy serves first; its answer over the socket is the one to match.
  auto host_copy = hs::PluginHost::Start(HostOptions(tree));
  ASSERT_TRUE(host_copy.ok()) << host_copy.error().Message();
  auto over_socket = (*host_copy)->QueryData(Request());
  ASSERT_TRUE(over_socket.ok()) << over_socket.error().Message();
  const pid_t host_copy_pid = (*host_copy)->process().pid();

  auto server = hs::PluginProcess::Start(DeveloperStart(tree));
  ASSERT_TRUE(server.ok()) << server.error().Message();
  // Ended so that the host starts a copy that finds the server.
  EXPECT_TRUE((*host_copy)->process().Wait(10s).has_value()) << (*server)->Stderr();

  const fs::path address_file = tree.dist() / "standalone.txt";
  const fs::path pid_file = tree.dist() / "pid.txt";
  ASSERT_TRUE(fs::exists(address_file) && fs::exists(pid_file)) << (*server)->Stderr();
  const std::string address = Content(address_file);
  EXPECT_TRUE(std::regex_match(address, std::regex(R"(127\.0\.0\.1:\d+)"))) << address;
  EXPECT_EQ(Content(pid_file), std::to_string((*server)->pid()));
  EXPECT_EQ(Mode(address_file), 0600u);
  EXPECT_EQ(Mode(pid_file), 0600u);
  EXPECT_TRUE(fs::is_empty(tree.pkg()));

  // The host's next copy becomes a locator pointing at the server.
  auto locator = hs::PluginProcess::Start(HostProcess(tree));
  ASSERT_TRUE(locator.ok()) << locator.error().Message();
  auto line = (*locator)->ReadFirstLine(10s);
  ASSERT_TRUE(line.ok()) << line.error().Message();
  // Five fields, no certificate: the host dials the address as it stands.
  ASSERT_EQ(*line, "1|2|tcp|" + address + "|grpc");

  auto channel = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
  ASSERT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + 10s)) << (*server)->Stderr();
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 30s);
  pluginv2::QueryDataResponse over_tcp;
  const grpc::Status status = pluginv2::Data::NewStub(channel)->QueryData(&ctx, Request(), &over_tcp);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(over_tcp.responses().at("A").status(), 200);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(over_tcp, *over_socket))
      << over_tcp.ShortDebugString() << "\n"
      << over_socket->ShortDebugString();

  ::kill((*server)->pid(), SIGTERM);
  EXPECT_EQ((*server)->Wait(10s), 0) << (*server)->Stderr();
  EXPECT_FALSE(fs::exists(address_file));
  EXPECT_FALSE(fs::exists(pid_file));
  // The locator goes too, so that the host's next copy serves by itself again.
  EXPECT_TRUE((*locator)->Wait(5s).has_value());
  const std::string log = (*server)->Stderr();
  for (const pid_t ended : {host_copy_pid, (*locator)->pid()}) {
    EXPECT_TRUE(Contains(log, std::string(kStamp) + "Killing process: " + std::to_string(ended) + "\n")) << log;
  }
  EXPECT_THAT(log, HasSubstr(R"("@message":"Cleaning up standalone address and pid files")"));
  EXPECT_THAT(log, HasSubstr(R"("capabilities":["diagnostics","resources","data","stream"])"));
}

TEST_F(Standalone, LocatorPrintsTheAddressOfTheVariableAndThenItsStatusLine) {
  PluginTree tree;
  auto options = HostProcess(tree);
  options.unset.clear();
  options.env.emplace_back(kAddressVariable, ":7777");
  auto locator = hs::PluginProcess::Start(options);
  ASSERT_TRUE(locator.ok()) << locator.error().Message();
  auto line = (*locator)->ReadFirstLine(10s);
  ASSERT_TRUE(line.ok()) << line.error().Message();
  EXPECT_EQ(*line, "1|2|tcp|:7777|grpc");

  const std::regex status(R"(1\|2\|tcp\|:7777\|grpc\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] using address: :7777\n)");
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!std::regex_match((*locator)->Stdout(), status) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(std::regex_match((*locator)->Stdout(), status)) << (*locator)->Stdout();
  EXPECT_EQ((*locator)->Kill(), 128 + SIGKILL);
}

TEST_F(Standalone, LocatorReadsTheFilesNextToAnExecutableStartedByARelativePath) {
  PluginTree tree;
  std::ofstream(tree.dist() / "standalone.txt") << " 127.0.0.1:1\n";
  std::ofstream(tree.dist() / "pid.txt") << ::getpid();  // a running process
  auto options = HostProcess(tree);
  options.cwd = tree.dist().parent_path();
  options.binary = "./dist/vontra-meridaldb-datasource";
  auto locator = hs::PluginProcess::Start(options);
  ASSERT_TRUE(locator.ok()) << locator.error().Message();
  auto line = (*locator)->ReadFirstLine(10s);
  ASSERT_TRUE(line.ok()) << line.error().Message();
  EXPECT_EQ(*line, "1|2|tcp|127.0.0.1:1|grpc");
  EXPECT_TRUE((*locator)->WaitForStderr(R"("@message":"Running dummy plugin locator")", 5s)) << (*locator)->Stderr();
}

TEST_F(Standalone, StalePidFileFallsBackToNormalServing) {
  PluginTree tree;
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  std::ofstream(tree.dist() / "standalone.txt") << "127.0.0.1:1";
  std::ofstream(tree.dist() / "pid.txt") << ended;

  auto host = hs::PluginHost::Start(HostOptions(tree));
  ASSERT_TRUE(host.ok()) << host.error().Message();
  EXPECT_EQ((*host)->handshake().network, "unix");
  EXPECT_TRUE(Contains((*host)->process().Stderr(), std::string(kStamp) + "Error: standalone server is not running\n"))
      << (*host)->process().Stderr();
  auto exit = (*host)->Stop();
  ASSERT_TRUE(exit.ok()) << exit.error().Message();
  EXPECT_EQ(*exit, 0);
}

TEST_F(Standalone, FilesPlantedForTheLocatorFallBackToNormalServing) {
  struct Case {
    const char* name;
    const char* address;  // the content of "standalone.txt"; nullptr makes it a FIFO
    const char* pid;      // the content of "pid.txt"; nullptr makes it a FIFO
    std::string error;
  };
  const Case cases[] = {
      {"address file a FIFO", nullptr, "", "Error: read standalone file: read "},
      {"pid file a FIFO", "127.0.0.1:1", nullptr, "Error: read pid file: read "},
      {"address with more fields and lines", "127.0.0.1:1|cert\n1|2|tcp|127.0.0.1:2|grpc", "",
       R"(Error: invalid standalone address "127.0.0.1:1|cert\n1|2|tcp|127.0.0.1:2|grpc": want host:port)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginTree tree;
    for (const auto& [file, content] : {std::pair{"standalone.txt", c.address}, std::pair{"pid.txt", c.pid}}) {
      if (content != nullptr) {
        std::ofstream(tree.dist() / file) << content;
      } else {
        ASSERT_EQ(::mkfifo((tree.dist() / file).c_str(), 0600), 0);
      }
    }
    auto host = hs::PluginHost::Start(HostOptions(tree));
    ASSERT_TRUE(host.ok()) << host.error().Message();
    EXPECT_EQ((*host)->handshake().network, "unix");
    EXPECT_THAT((*host)->process().Stderr(), HasSubstr(c.error));
    auto exit = (*host)->Stop();
    ASSERT_TRUE(exit.ok()) << exit.error().Message();
    EXPECT_EQ(*exit, 0);
  }
}

TEST_F(Standalone, WithoutAMatchingManifestTheOptionIsOnlyReported) {
  PluginTree tree("someone-else");
  auto process = hs::PluginProcess::Start(DeveloperStart(tree));
  ASSERT_TRUE(process.ok()) << process.error().Message();
  EXPECT_EQ((*process)->Wait(10s), 1);
  const std::string log = (*process)->Stderr();
  const std::string not_found = "Error: plugin directory not found for plugin ID: " + std::string(kPluginId);
  EXPECT_TRUE(Contains(log, kStamp + not_found + "\n")) << log;
  EXPECT_THAT(log, HasSubstr("This binary is a plugin. These are not meant to be executed directly."));
  EXPECT_FALSE(fs::exists(tree.dist() / "standalone.txt"));
}

}  // namespace
}  // namespace vontra

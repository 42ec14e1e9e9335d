/*
 * Checks that messages logged by the protobuf and gRPC libraries end up in the SDK's structured
 * log, with a level and the library's name. The fixture installs the routing, points the default
 * log output at a memory sink and restores it after each test. Each test then provokes a library
 * into logging and searches the captured lines.
 */
#include "sdk/backend/grpcplugin/library_logs.h"

#include <google/protobuf/wrappers.pb.h>
#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <gtest/gtest.h>

#include <string>

#include "sdk/log/logger.h"
#include "sdk/log/sink.h"

namespace vontra::sdk::backend::grpcplugin {
namespace {

class LibraryLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    RouteLibraryLogs();
    previous_ = log::SetDefaultOutput(sink_);
  }
  void TearDown() override { log::SetDefaultOutput(previous_); }

  // Counts lines and not occurrences: each comparison adds 0 or 1.
  int Count(std::string_view text) const {
    int n = 0;
    for (const std::string& line : sink_->Lines()) n += line.find(text) != std::string::npos;
    return n;
  }

  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  std::shared_ptr<log::Sink> previous_;
};

// The runtime complains once per message with invalid UTF-8 in a string field; a peer that sends
// many gets a few lines in the structured log, not one each.
TEST_F(LibraryLogs, ProtobufComplaintsAreWarningsOfTheLogWithALimit) {
  const std::string bad_string_field("\x0a\x02\xff\xfe", 4);
  for (int i = 0; i < 100; ++i) {
    google::protobuf::StringValue value;
    // Parsing must fail each time, which shows that all hundred complaints were provoked and the
    // low line count comes from the limit.
    EXPECT_FALSE(value.ParseFromString(bad_string_field));
  }
  const int lines = Count("invalid UTF-8");
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 5);
  ASSERT_FALSE(sink_->Lines().empty());
  const std::string& first = sink_->Lines().front();
  EXPECT_NE(first.find(R"("@level":"warn")"), std::string::npos) << first;
  EXPECT_NE(first.find(R"("library":"protobuf")"), std::string::npos) << first;
}

TEST_F(LibraryLogs, GrpcLinesKeepTheirLevel) {
  grpc_init();  // gRPC writes nothing before
  gpr_log(GPR_ERROR, "transport %s failed", "t1");
  // Exactly one line, so gRPC's start-up adds nothing at the level being routed.
  ASSERT_EQ(sink_->Lines().size(), 1u);
  const std::string& line = sink_->Lines().front();
  // Level and message are matched as one piece, which also shows that the format arguments were
  // filled in before the line was written.
  EXPECT_NE(line.find(R"("@level":"error","@message":"transport t1 failed")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("library":"grpc")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("line":)"), std::string::npos) << line;
  // Balances grpc_init, which counts its users.
  grpc_shutdown();
}

}  // namespace
}  // namespace vontra::sdk::backend::grpcplugin

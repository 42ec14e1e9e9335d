/*
 * Tests how a grpc::Status becomes the SDK's error value. The first test pins the rendered text
 * for several codes and the false value that stands for OK. The second reaches through errors::As
 * for the code, description and details. The statuses are built by hand, so no server or channel
 * takes part.
 */
#include "sdk/rpcstatus/rpc_status.h"

#include <gtest/gtest.h>

#include "google/rpc/status.pb.h"
#include "sdk/errors/kinds.h"

namespace vontra::sdk::backend::grpcplugin {
namespace {

TEST(FromGrpcStatus, NamesTheCodeInUpperCamelCase) {
  const struct {
    grpc::StatusCode code;
    const char* text;
  } cases[] = {
      {grpc::StatusCode::INVALID_ARGUMENT, "rpc error: code = InvalidArgument desc = bad"},
      {grpc::StatusCode::UNAVAILABLE, "rpc error: code = Unavailable desc = bad"},
      {grpc::StatusCode::DEADLINE_EXCEEDED, "rpc error: code = DeadlineExceeded desc = bad"},
      {grpc::StatusCode::UNAUTHENTICATED, "rpc error: code = Unauthenticated desc = bad"},
      {grpc::StatusCode::RESOURCE_EXHAUSTED, "rpc error: code = ResourceExhausted desc = bad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FromGrpcStatus(grpc::Status(c.code, "bad")).Message(), c.text);
  }
  EXPECT_FALSE(FromGrpcStatus(grpc::Status::OK));
}

TEST(FromGrpcStatus, KeepsCodeAndDetails) {
  google::rpc::Status wire;
  // The embedded message says 3 while the status around it is ALREADY_EXISTS, which is 6.
  // Expecting 6 below proves that the outer code wins.
  wire.set_code(3);
  auto* any = wire.add_details();
  any->set_type_url("type.googleapis.com/stargate.AlreadyExists");
  // The literal is split because a hex escape takes in as many hex digits as follow, and the "d"
  // and "e" of "demo" are such digits.
  any->set_value(
      "\x0a\x04"
      "demo");
  const auto err = FromGrpcStatus(grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "exists", wire.SerializeAsString()));
  const auto* rpc = errors::As<errors::RpcStatusError>(err);
  ASSERT_NE(rpc, nullptr);
  EXPECT_EQ(rpc->code(), 6);
  EXPECT_EQ(rpc->description(), "exists");
  ASSERT_EQ(rpc->details().size(), 1u);
  EXPECT_EQ(rpc->details()[0].type_url, "type.googleapis.com/stargate.AlreadyExists");

  // Details that do not decode are dropped, the status stays.
  EXPECT_EQ(FromGrpcStatus(grpc::Status(grpc::StatusCode::INTERNAL, "x", "\xff\xff")).Message(),
            "rpc error: code = Internal desc = x");
}

}  // namespace
}  // namespace vontra::sdk::backend::grpcplugin

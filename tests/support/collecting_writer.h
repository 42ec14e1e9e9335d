// A server-side stream writer for tests: keeps every message written to it, in order. Not
// synchronised; one call writes at a time.
#pragma once

#include <grpcpp/grpcpp.h>

#include <vector>

namespace vontra::test_support {

template <typename M>
class CollectingWriter final : public grpc::ServerWriterInterface<M> {
 public:
  void SendInitialMetadata() override {}
  bool Write(const M& msg, grpc::WriteOptions) override {
    sent.push_back(msg);
    return true;
  }
  std::vector<M> sent;
};

}  // namespace vontra::test_support

// dataSDKAdapter: serves pluginv2.Data over the handler chain, converting wire messages to records
// and results back; chunkedDataWriter streams one chunked call's frames. The adapter holds no
// mutable state and is called concurrently; a chunked writer belongs to one call.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "sdk/backend/grpcplugin/plugin_set.h"
#include "sdk/backend/records/handler.h"

namespace vontra::sdk::backend {

class dataSDKAdapter final : public grpcplugin::DataServer {
 public:
  dataSDKAdapter(std::shared_ptr<QueryDataHandler> queryDataHandler,
                 std::shared_ptr<QueryChunkedDataHandler> queryChunkedDataHandler)
      : queryDataHandler_(std::move(queryDataHandler)), queryChunkedDataHandler_(std::move(queryChunkedDataHandler)) {}

  errors::Error QueryData(const Context& ctx, const pluginv2::QueryDataRequest& req, grpc::ByteBuffer* resp) override;
  errors::Error QueryChunkedData(const Context& ctx, const pluginv2::QueryChunkedDataRequest& req,
                                 grpc::ServerWriterInterface<pluginv2::QueryChunkedDataResponse>* stream) override;

 private:
  std::shared_ptr<QueryDataHandler> queryDataHandler_;
  std::shared_ptr<QueryChunkedDataHandler> queryChunkedDataHandler_;
};

class chunkedDataWriter final : public ChunkedDataWriter {
 public:
  using Write = std::function<errors::Error(const pluginv2::QueryChunkedDataResponse&)>;
  chunkedDataWriter(DataFrameFormat format, Write write) : format_(format), write_(std::move(write)) {}

  // The first JSON frame under one reference and frame ID carries its schema; later ones only data.
  errors::Error WriteFrame(const Context& ctx, std::string_view ref_id, std::string_view frame_id,
                           const std::shared_ptr<data::Frame>& frame) override;
  errors::Error WriteError(const Context& ctx, std::string_view ref_id, status::Status status,
                           const errors::Error& err) override;

 private:
  std::mutex mu_;
  std::set<std::string> sent_;
  DataFrameFormat format_;
  Write write_;
};

}  // namespace vontra::sdk::backend

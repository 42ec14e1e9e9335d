/*
 * Answers the two data calls: each turns the wire request into a record, hands it to its handler
 * and carries the outcome back. A plain query is encoded into one buffer after its handler
 * returns, while a chunked query gives its handler a writer that sends messages to the host during
 * the call. A request that does not convert fails before the handler runs.
 */
#include "sdk/backend/adapter/data_adapter.h"

#include "sdk/backend/adapter/convert_requests.h"
#include "sdk/data/arrow/arrow_encoding.h"
#include "sdk/data/frame.h"
#include "sdk/data/json/json_frame_writer.h"
#include "sdk/status/error_source_info.h"

namespace vontra::sdk::backend {

errors::Error dataSDKAdapter::QueryData(const Context& ctx, const pluginv2::QueryDataRequest& req,
                                        grpc::ByteBuffer* resp) {
  auto parsed = QueryDataRequestFromProto(req);
  if (!parsed.ok()) return parsed.error();
  auto result = queryDataHandler_->QueryData(ctx, *parsed);
  if (!result.ok()) return status::enrichWithErrorSourceInfo(result.error());
  if (!*result) return errors::New("both response and error are nil, but one must be provided");
  // A response that the handler still holds elsewhere is encoded from a copy, which shares its frames
  // and so leaves them whole.
  QueryDataResponse& response = **result;
  return QueryDataResponseToWire(result->use_count() == 1 ? std::move(response) : QueryDataResponse(response),
                                 parsed->Format, resp);
}

errors::Error dataSDKAdapter::QueryChunkedData(
    const Context& ctx, const pluginv2::QueryChunkedDataRequest& req,
    grpc::ServerWriterInterface<pluginv2::QueryChunkedDataResponse>* stream) {
  if (!queryChunkedDataHandler_) {
    pluginv2::QueryChunkedDataResponse not_implemented;
    // The absence of a handler is told in the message's status; the RPC itself ends without an
    // error.
    not_implemented.set_status(501);
    stream->Write(not_implemented);
    return errors::Error();
  }
  auto parsed = QueryChunkedDataRequestFromProto(req);
  if (!parsed.ok()) return parsed.error();
  chunkedDataWriter writer(parsed->Format, [stream](const pluginv2::QueryChunkedDataResponse& msg) {
    // A false from Write means the stream takes no more messages. As an error it comes back from
    // the writer's methods, so the handler can stop producing.
    return stream->Write(msg) ? errors::Error() : errors::New("stream closed by the host");
  });
  if (auto err = queryChunkedDataHandler_->QueryChunkedData(ctx, *parsed, writer)) {
    return status::enrichWithErrorSourceInfo(err);
  }
  return errors::Error();
}

errors::Error chunkedDataWriter::WriteFrame(const Context&, std::string_view ref_id, std::string_view frame_id,
                                            const std::shared_ptr<data::Frame>& frame) {
  // Held until write_ returns, because gRPC allows one Write at a time on a stream, and so that
  // two threads cannot both find a key unsent.
  std::lock_guard lock(mu_);
  if (ref_id.empty()) return errors::New("missing refID identifier");
  if (frame_id.empty()) return errors::New("missing frame identifier");
  pluginv2::QueryChunkedDataResponse msg;
  msg.set_refid(std::string(ref_id));
  msg.set_frameid(std::string(frame_id));
  msg.set_status(200);
  msg.set_format(static_cast<pluginv2::DataFrameFormat>(format_));
  if (format_ == DataFrameFormatArrow) {
    if (auto err = data::MarshalArrowTo(*frame, ref_id, msg.mutable_frame())) return err;
  } else if (format_ == DataFrameFormatJSON) {
    std::string key = std::string(ref_id) + "-" + std::string(frame_id);
    const bool first = !sent_.contains(key);
    auto json = data::FrameToJSON(*frame, first ? data::IncludeAll : data::IncludeDataOnly, ref_id);
    if (!json.ok()) return json.error();
    msg.set_frame(std::move(json).value());
    // Recorded only once encoding has succeeded: after a failed first frame, the next one under
    // the key still carries the schema.
    sent_.insert(std::move(key));
  }
  return write_(msg);
}

errors::Error chunkedDataWriter::WriteError(const Context&, std::string_view ref_id, status::Status status,
                                            const errors::Error& err) {
  std::lock_guard lock(mu_);
  pluginv2::QueryChunkedDataResponse msg;
  msg.set_refid(std::string(ref_id));
  msg.set_status(int32_t(status));
  // Without an error the text stays unset and the status goes out alone.
  if (err) msg.set_error(err.Message());
  return write_(msg);
}

}  // namespace vontra::sdk::backend

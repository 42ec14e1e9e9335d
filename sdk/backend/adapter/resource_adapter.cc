/*
 * Converts a resource call, runs its handler and writes each response the handler sends to the
 * stream. The sender holds a plain pointer to that stream, so the handler must not use it after
 * CallResource returns. A refused write comes back to the handler as the sender's error, which
 * lets it stop early.
 */
#include "sdk/backend/adapter/resource_adapter.h"

#include "sdk/backend/adapter/convert_requests.h"

namespace vontra::sdk::backend {

errors::Error resourceSDKAdapter::CallResource(const Context& ctx, const pluginv2::CallResourceRequest& req,
                                               grpc::ServerWriterInterface<pluginv2::CallResourceResponse>* stream) {
  if (!callResourceHandler_) {
    pluginv2::CallResourceResponse not_implemented;
    not_implemented.set_code(501);
    stream->Write(not_implemented);
    return errors::Error();
  }
  auto parsed = CallResourceRequestFromProto(req);
  if (!parsed.ok()) return parsed.error();
  CallResourceResponseSenderFunc sender([stream](const CallResourceResponse& resp) {
    pluginv2::CallResourceResponse msg;
    msg.set_code(resp.Status);
    for (const auto& [key, values] : resp.Headers) {
      // Indexing creates the entry even for an empty value list, so a header without values still
      // reaches the message; several values keep their order.
      auto& list = (*msg.mutable_headers())[key];
      for (const auto& v : values) list.add_values(v);
    }
    msg.set_body(resp.Body);
    return stream->Write(msg) ? errors::Error() : errors::New("stream closed by the host");
  });
  return callResourceHandler_->CallResource(ctx, *parsed, sender);
}

}  // namespace vontra::sdk::backend

/*
 * Works out the source from the error's chain, packs it into a serialized protobuf detail and
 * attaches that to a new RPC status.
 */
#include "sdk/status/error_source_info.h"

#include <string>
#include <vector>

#include "google/rpc/error_details.pb.h"
#include "sdk/errors/kinds.h"
#include "sdk/status/error_classification.h"
#include "sdk/status/error_with_source.h"

namespace vontra::sdk::status {
namespace {

constexpr int kRpcCodeUnknown = 2;
constexpr std::string_view kErrorInfoTypeURL = "type.googleapis.com/google.rpc.ErrorInfo";

}  // namespace

errors::Error enrichWithErrorSourceInfo(const errors::Error& err) {
  if (!err) return err;
  Source source;
  // Tested before the plugin tag, so a timeout tagged "plugin" is still sent as "downstream".
  if (IsDownstreamError(err)) {
    source = SourceDownstream;
  } else if (errors::Is(err, PluginErrorProbe())) {
    source = SourcePlugin;
  } else {
    return err;
  }

  google::rpc::ErrorInfo info;
  (*info.mutable_metadata())[std::string(kErrorSourceMetadataKey)] = std::string(source.String());
  errors::RpcStatusDetail detail{.type_url = std::string(kErrorInfoTypeURL), .value = {}};
  if (!info.SerializeToString(&detail.value)) return err;
  // Only the message and the detail are passed on, not the chain of `err`, so any search of that
  // chain must come first.
  return errors::RpcStatus(kRpcCodeUnknown, err.Message(), {std::move(detail)});
}

}  // namespace vontra::sdk::status

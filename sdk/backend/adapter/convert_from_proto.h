// Conversion of the host's wire messages into the records that handlers see. Byte strings and
// maps are taken over as they are. Pure functions; any thread may call them.
#pragma once

#include "pluginv2/backend.pb.h"
#include "sdk/backend/records/check_health.h"
#include "sdk/backend/records/plugin_context.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::backend {

// Milliseconds since the Unix epoch as a point in time.
Time TimeFromEpochMS(int64_t ms);

User UserFromProto(const pluginv2::User& user);
AppInstanceSettings AppInstanceSettingsFromProto(const pluginv2::AppInstanceSettings& settings);
// `plugin_id` becomes the settings' Type.
DataSourceInstanceSettings DataSourceInstanceSettingsFromProto(const pluginv2::DataSourceInstanceSettings& settings,
                                                               const std::string& plugin_id);
// The host configuration is always present (empty when the map is); the user agent only when the
// text parses.
PluginContext PluginContextFromProto(const pluginv2::PluginContext& pc);

// Fails when the request has no plugin context: the host always sends one.
errors::Result<CheckHealthRequest> CheckHealthRequestFromProto(const pluginv2::CheckHealthRequest& req);

// The error of a request that lacks a message the host always sends: RPC code 2.
errors::Error MissingMessage(std::string_view what);

}  // namespace vontra::sdk::backend

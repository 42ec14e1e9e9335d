// Conversion of the host's wire messages into the records that handlers see. Byte strings and
// maps are taken over as they are. Pure functions; any thread may call them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "pluginv2/backend.pb.h"
#include "sdk/backend/records/check_health.h"
#include "sdk/backend/records/plugin_context.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::backend {

// Milliseconds since the Unix epoch as a point in time, and milliseconds as a duration. Records hold
// nanoseconds in 64 bits (1677-09-21 to 2262-04-11), so a host value beyond that span fails the
// call with RPC code 2, naming `what` and the value, instead of wrapping.
errors::Result<Time> TimeFromEpochMS(std::string_view what, int64_t ms);
errors::Result<std::chrono::nanoseconds> DurationFromMS(std::string_view what, int64_t ms);

User UserFromProto(const pluginv2::User& user);
// Fails only on an update time out of range (see TimeFromEpochMS).
errors::Result<AppInstanceSettings> AppInstanceSettingsFromProto(const pluginv2::AppInstanceSettings& settings);
// `plugin_id` becomes the settings' Type. Fails as AppInstanceSettingsFromProto.
errors::Result<DataSourceInstanceSettings> DataSourceInstanceSettingsFromProto(
    const pluginv2::DataSourceInstanceSettings& settings, const std::string& plugin_id);
// The host configuration is always present (empty when the map is); the user agent only when the
// text parses. Fails when a settings' update time is out of range.
errors::Result<PluginContext> PluginContextFromProto(const pluginv2::PluginContext& pc);

// Fails when the request has no plugin context: the host always sends one.
errors::Result<CheckHealthRequest> CheckHealthRequestFromProto(const pluginv2::CheckHealthRequest& req);

// The error of a request that lacks a message the host always sends: RPC code 2.
errors::Error MissingMessage(std::string_view what);

}  // namespace vontra::sdk::backend

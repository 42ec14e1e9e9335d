// The demo gateway's sample keyspace "demo": metrics (a time series of three hosts), load (a week of
// one-minute points of four hosts, many pages long), all_types (one column of every basic CQL type
// and of each collection kind), large (rows big enough that a few thousand of them pass 4 MiB), and
// trips (durations and geometries, alone and in lists, with one row of malformed values). Loaded
// once at start-up, before serving.
#pragma once

#include <cstdint>

#include "sdk/errors/error.h"
#include "tools/demo_gateway/cql_engine.h"

namespace vontra::tools::demo_gateway {

// demo.metrics holds one point per minute and host, by default from 2024-03-01T12:00:00Z for 60
// minutes, for the hosts host-a, host-b and host-c; value = base + (minute % 10) / 2 with base 10,
// 20, 30. Its primary key is ((host), ts), so rows come grouped by host, not in time order.
inline constexpr std::int64_t kMetricsStartMillis = 1709294400000;  // 2024-03-01T12:00:00Z
inline constexpr int kMetricsMinutes = 60;
inline constexpr const char* kMetricsHosts[] = {"host-a", "host-b", "host-c"};

// demo.load holds one point per minute and host for the week that ends where the metrics end
// (kLoadDays days up to metrics start + kMetricsMinutes), for the hosts load-1 .. load-4; cpu =
// (h * 7 + minute) % 100. Its primary key is ((host), ts) too.
inline constexpr int kLoadDays = 7;
inline constexpr int kLoadHosts = 4;
inline constexpr int kLoadRows = kLoadDays * 24 * 60 * kLoadHosts;

// demo.large has this many rows of an int id and a text payload of kLargePayloadBytes bytes.
inline constexpr int kLargeRows = 6000;
inline constexpr int kLargePayloadBytes = 1000;

// `metrics_start_millis` moves the metrics' first minute (the demo puts it an hour before now).
sdk::errors::Error LoadSampleKeyspace(CqlEngine& engine, std::int64_t metrics_start_millis = kMetricsStartMillis);

}  // namespace vontra::tools::demo_gateway

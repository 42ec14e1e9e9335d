// The bounds of one data query, in one place: how much of a result the plugin reads from the
// gateway (rows, bytes, time), how large the frame built from it may grow, and how large the token
// service's answer may be. The row and byte caps are data-source settings with the defaults below;
// the rest are fixed. Plain values; any thread may read them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vontra::meridaldb::models {

// Defaults of the "maxRows" and "maxBytes" settings: the most rows, and the most bytes of gateway
// answers, that one query reads. A result cut by either keeps what came, with a notice.
inline constexpr int64_t kDefaultMaxRows = 1'000'000;
inline constexpr int64_t kDefaultMaxBytes = 256LL * 1024 * 1024;

// Default of the "pageSize" setting: the rows asked for per page. At a few dozen bytes per row a
// page is well under a megabyte, which keeps round trips a small share of a large query (see
// bench/paging_bench.cc) while a page of wide rows still fits the receive limit.
inline constexpr int64_t kPageSize = 5000;

// The largest single gateway answer accepted: a page of wide rows may well pass gRPC's default
// 4 MiB.
inline constexpr int kMaxReceiveMessageBytes = 64 * 1024 * 1024;

// One deadline for the whole query, every page included; the caller's deadline when it is earlier.
inline constexpr std::chrono::seconds kQueryTimeLimit{10};

// The frame budget. A result whose frame would pass either bound fails instead of being built: a
// small answer of many empty columns can otherwise make a frame of gigabytes.
inline constexpr int64_t kMaxFrameCells = 32'000'000;  // rows x columns
inline constexpr int64_t kMaxFrameBytes = 384LL * 1024 * 1024;

// The token service's answer: a token is a few hundred bytes, so 1 MiB is generous.
inline constexpr std::size_t kMaxTokenBodyBytes = 1024 * 1024;
// The longest token put into the call metadata.
inline constexpr std::size_t kMaxTokenBytes = 8 * 1024;

// The caps of one query as a data source configures them.
struct QueryLimits {
  int64_t max_rows = kDefaultMaxRows;
  int64_t max_bytes = kDefaultMaxBytes;
  int32_t page_size = static_cast<int32_t>(kPageSize);
  std::chrono::milliseconds time_limit = kQueryTimeLimit;
  int64_t max_frame_cells = kMaxFrameCells;
  int64_t max_frame_bytes = kMaxFrameBytes;
};

}  // namespace vontra::meridaldb::models

// GzipCompressor: one reusable gzip stream at the fastest level, for profiles served over HTTP.
// Its buffers are kept between uses; one thread at a time (each delta profiler owns one under its
// own lock).
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

#include "sdk/errors/result.h"

namespace vontra::sdk::profiling {

class GzipCompressor {
 public:
  GzipCompressor() = default;
  ~GzipCompressor();
  GzipCompressor(const GzipCompressor&) = delete;
  GzipCompressor& operator=(const GzipCompressor&) = delete;

  // The gzip member that holds `data`. The stream is set up on first use; that fails only when zlib
  // finds no memory for it, and a later call tries again.
  errors::Result<std::string> Compress(std::string_view data);

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace vontra::sdk::profiling

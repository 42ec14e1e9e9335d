// GzipCompressor: one reusable gzip stream at the fastest level, for profiles served over HTTP.
// Its buffers are kept between uses; one thread at a time (each delta profiler owns one under its
// own lock).
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

namespace vontra::sdk::profiling {

class GzipCompressor {
 public:
  GzipCompressor();
  ~GzipCompressor();
  GzipCompressor(const GzipCompressor&) = delete;
  GzipCompressor& operator=(const GzipCompressor&) = delete;

  // The gzip member that holds `data`.
  std::string Compress(std::string_view data);

 private:
  z_stream stream_{};
};

}  // namespace vontra::sdk::profiling

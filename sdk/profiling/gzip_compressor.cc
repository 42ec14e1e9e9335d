#include "sdk/profiling/gzip_compressor.h"

#include <limits>
#include <stdexcept>

namespace vontra::sdk::profiling {
namespace {
constexpr int kGzipWindowBits = 15 + 16;  // 16 asks zlib for the gzip header and trailer
constexpr int kMemLevel = 8;
}  // namespace

GzipCompressor::~GzipCompressor() {
  if (ready_) deflateEnd(&stream_);
}

errors::Result<std::string> GzipCompressor::Compress(std::string_view data) {
  if (!ready_) {
    if (deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
      return errors::New("gzip compressor could not be initialised");
    }
    ready_ = true;
  }
  // The input and its compressed bound must each fit one deflate call; a profile is far smaller.
  if (data.size() > std::numeric_limits<uInt>::max() / 2) return errors::New("profile too large to compress");
  deflateReset(&stream_);
  std::string out(deflateBound(&stream_, static_cast<uLong>(data.size())), '\0');
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream_.avail_in = static_cast<uInt>(data.size());
  stream_.next_out = reinterpret_cast<Bytef*>(out.data());
  stream_.avail_out = static_cast<uInt>(out.size());
  // The bound covers the whole input, so one call finishes the stream.
  if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) throw std::logic_error("gzip output exceeded its bound");
  out.resize(stream_.total_out);
  return out;
}

}  // namespace vontra::sdk::profiling

/*
 * Collects fed bytes in one buffer and cuts whole frames off its front, with start_ marking how
 * much is consumed. After each Feed, Next is called until it returns nullopt, since one piece can
 * complete several frames.
 */
#include "sdk/backend/grpcplugin/yamux/frame_decoder.h"

namespace vontra::sdk::backend::grpcplugin::yamux {
namespace {

errors::Error Check(const Header& h) {
  if (h.version != kProtocolVersion) return errors::Errorf("unsupported yamux version {}", h.version);
  if (h.type > FrameType::GoAway) return errors::Errorf("unknown yamux frame type {}", TypeName(h.type));
  // Judged from the header alone, so an oversized frame fails before its payload is waited for.
  if (h.type == FrameType::Data && h.length > kMaxDataPayload) {
    return errors::Errorf("data frame of {} bytes exceeds the largest window of {} bytes", h.length, kMaxDataPayload);
  }
  return {};
}

}  // namespace

void FrameDecoder::Feed(std::string_view bytes) {
  if (failed_) return;
  // Consumed bytes are dropped before the buffer grows, so it never holds more than one frame and
  // the piece being fed.
  if (start_ > 0 && (start_ == buffer_.size() || start_ >= buffer_.size() / 2)) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<errors::Result<Frame>> FrameDecoder::Next() {
  if (failed_) return errors::Result<Frame>(*failed_);
  if (buffered() < kHeaderSize) return std::nullopt;
  const Header header = DecodeHeader(buffer_.data() + start_);
  if (auto err = Check(header)) {
    failed_ = err;
    return errors::Result<Frame>(err);
  }
  // Only a data frame's length counts bytes that follow; taking a ping's value as a size would
  // swallow later frames.
  const std::size_t payload = header.type == FrameType::Data ? header.length : 0;
  // start_ stays put, so the next call decodes the same header again.
  if (buffered() < kHeaderSize + payload) return std::nullopt;
  Frame frame{header, buffer_.substr(start_ + kHeaderSize, payload)};
  start_ += kHeaderSize + payload;
  return errors::Result<Frame>(std::move(frame));
}

}  // namespace vontra::sdk::backend::grpcplugin::yamux

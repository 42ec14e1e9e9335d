// Fuzz target of the yamux frame decoder: any input, fed in pieces of any size, gives the same
// frames as when fed at once, each frame encodes back to exactly the bytes it was read from, and
// the decoder never holds more than it was given. Built for libFuzzer, or with
// VONTRA_MUTATION_LOOP as a program that mutates its seed files for a given number of seconds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/backend/grpcplugin/yamux/frame_decoder.h"

namespace {

namespace yamux = vontra::sdk::backend::grpcplugin::yamux;

struct Decoded {
  std::string bytes;  // the frames encoded again, one after another
  std::size_t frames = 0;
  bool failed = false;
};

void Drain(yamux::FrameDecoder& decoder, Decoded& out) {
  while (auto frame = decoder.Next()) {
    if (!frame->ok()) {
      out.failed = true;
      return;
    }
    const auto head = yamux::EncodeHeader((*frame)->header);
    out.bytes.append(head.data(), head.size());
    out.bytes += (*frame)->payload;
    ++out.frames;
  }
}

void Check(std::string_view input) {
  if (input.empty()) return;
  // The first byte picks the piece size of the split run.
  const std::size_t piece = 1 + static_cast<unsigned char>(input[0]) % 29;
  input.remove_prefix(1);

  yamux::FrameDecoder whole;
  Decoded at_once;
  whole.Feed(input);
  Drain(whole, at_once);

  yamux::FrameDecoder split;
  Decoded in_pieces;
  for (std::size_t at = 0; at < input.size() && !in_pieces.failed; at += piece) {
    split.Feed(input.substr(at, piece));
    Drain(split, in_pieces);
    if (split.buffered() > input.size()) std::abort();
  }

  if (at_once.bytes != in_pieces.bytes || at_once.frames != in_pieces.frames || at_once.failed != in_pieces.failed) {
    std::fprintf(stderr, "split feeding changed the frames\n");
    std::abort();
  }
  if (input.substr(0, at_once.bytes.size()) != at_once.bytes) {
    std::fprintf(stderr, "a frame does not encode back to its bytes\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

#ifdef VONTRA_MUTATION_LOOP
#include "tests/support/seed_mutation_loop.h"

// Usage: frame_decoder_fuzz <seconds> <seed dir>; the insertions are frame headers.
int main(int argc, char** argv) {
  vontra::test_support::SeedMutationLoop loop;
  loop.name = "frame_decoder_fuzz";
  loop.insert = [](std::string& input, std::size_t at, std::mt19937_64& rng) {
    const auto head = yamux::EncodeHeader({.type = static_cast<yamux::FrameType>(rng() % 5),
                                           .flags = static_cast<uint16_t>(rng() % 16),
                                           .stream_id = static_cast<uint32_t>(rng() % 8),
                                           .length = static_cast<uint32_t>(rng() % 64)});
    input.insert(at, head.data(), head.size());
  };
  loop.check = Check;
  loop.keep_below = 4096;
  return vontra::test_support::RunSeedMutationLoop(loop, argc, argv);
}
#endif

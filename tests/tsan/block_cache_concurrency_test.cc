// Threads taking and giving blocks while the reaper frees idle ones and ends and starts again: every
// block a thread takes is its own (its bytes stay as it wrote them), and the cache keeps its bound.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "sdk/memory/block_cache.h"

namespace vontra::sdk::memory {
namespace {

using namespace std::chrono_literals;

TEST(BlockCacheConcurrencyTest, TakersOwnTheirBlocksWhileTheReaperRuns) {
  constexpr size_t kMiB = size_t{1} << 20;
  BlockCache cache({.min_block_bytes = kMiB, .max_bytes = 6 * kMiB, .idle = 200us});
  std::vector<std::thread> threads;
  std::vector<int> corrupted(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, &corrupted, t] {
      for (int i = 0; i < 300; ++i) {
        const size_t bytes = kMiB + static_cast<size_t>((t * 300 + i) % 4) * kMiB;
        BlockCache::Block b = cache.Take(bytes);
        const char mark = static_cast<char>('a' + t);
        std::memset(b.data, mark, 4096);
        std::memset(b.data + bytes - 4096, mark, 4096);
        if (i % 50 == 0) std::this_thread::sleep_for(1ms);  // long enough for the reaper to empty the cache
        if (b.data[0] != mark || b.data[bytes - 1] != mark) ++corrupted[t];
        cache.Give(b);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(corrupted, std::vector<int>(4, 0));
  EXPECT_LE(cache.CachedBytes(), 6 * kMiB);
}

}  // namespace
}  // namespace vontra::sdk::memory

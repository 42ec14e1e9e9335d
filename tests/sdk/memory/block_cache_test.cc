/*
 * Exercises a cache of large memory blocks: which block a request gets back, when a block grows,
 * and when blocks are freed for size, total or age. The tests take blocks, give them back, then
 * read the cached totals and compare data pointers to tell a reused block from a new one. Give
 * order matters, because it sets which block counts as oldest.
 */
#include "sdk/memory/block_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace vontra::sdk::memory {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMiB = size_t{1} << 20;

// The default idle time of one hour keeps idle freeing out of tests that count cached blocks.
BlockCache::Bounds SmallBounds(std::chrono::steady_clock::duration idle = 1h) {
  return {.min_block_bytes = kMiB, .max_bytes = 8 * kMiB, .idle = idle};
}

TEST(BlockCacheTest, TakeReusesTheSmallestBlockThatFits) {
  BlockCache cache(SmallBounds());
  const BlockCache::Block two = cache.Take(2 * kMiB), three = cache.Take(3 * kMiB);
  cache.Give(three);
  cache.Give(two);
  EXPECT_EQ(cache.CachedBytes(), 5 * kMiB);

  // Ten bytes under 2 MiB fits both cached blocks; the 2 MiB one must be picked, leaving 5 - 2 = 3
  // MiB cached.
  const BlockCache::Block got = cache.Take(2 * kMiB - 10);
  EXPECT_EQ(got.data, two.data);
  EXPECT_EQ(got.capacity, two.capacity);
  EXPECT_EQ(cache.CachedBytes(), 3 * kMiB);
  cache.Give(got);
}

TEST(BlockCacheTest, WithoutAFitTheLargestBlockGrowsAndKeepsItsBytes) {
  BlockCache cache(SmallBounds());
  BlockCache::Block one = cache.Take(kMiB), two = cache.Take(2 * kMiB);
  std::memset(two.data, 'x', two.capacity);
  cache.Give(one);
  cache.Give(two);

  // Neither 1 nor 2 MiB holds 4 MiB, so the 2 MiB block is grown, and its old bytes must survive
  // up to index 2 MiB - 1.
  const BlockCache::Block grown = cache.Take(4 * kMiB);
  ASSERT_GE(grown.capacity, 4 * kMiB);
  EXPECT_EQ(grown.data[0], 'x');
  EXPECT_EQ(grown.data[2 * kMiB - 1], 'x');
  EXPECT_EQ(cache.CachedBlocks(), 1u) << "the smaller block should have stayed";
  cache.Give(grown);
}

TEST(BlockCacheTest, KeepsOnlyLargeBlocksWithinItsBound) {
  BlockCache cache(SmallBounds());
  cache.Give(cache.Take(kMiB - 1));  // small: freed
  cache.Give(cache.Take(9 * kMiB));  // past the bound alone: freed
  EXPECT_EQ(cache.CachedBlocks(), 0u);
  const BlockCache::Block small = cache.Take(100);
  EXPECT_EQ(small.capacity, 100u) << "a small request is not served from the cache";
  cache.Give(small);

  // Given back in this order, 4 + 3 = 7 MiB stays under the 8 MiB bound; the last 2 MiB exceeds
  // it, and dropping the 4 MiB block leaves 5.
  const BlockCache::Block oldest = cache.Take(4 * kMiB), middle = cache.Take(3 * kMiB), newest = cache.Take(2 * kMiB);
  cache.Give(oldest);
  cache.Give(middle);
  cache.Give(newest);  // 9 MiB: the oldest goes
  EXPECT_EQ(cache.CachedBytes(), 5 * kMiB);
  const BlockCache::Block got = cache.Take(3 * kMiB);
  EXPECT_EQ(got.data, middle.data);
  cache.Give(got);
}

TEST(BlockCacheTest, IdleBlocksAreFreedAndTheCacheFillsAgainAfterwards) {
  BlockCache cache(SmallBounds(50ms));
  // The second round shows that idle freeing still works after the cache has once run empty.
  for (int round = 0; round < 2; ++round) {
    const BlockCache::Block a = cache.Take(2 * kMiB), b = cache.Take(3 * kMiB);
    cache.Give(a);
    cache.Give(b);
    ASSERT_EQ(cache.CachedBlocks(), 2u);
    // Polling up to a deadline tolerates a slow machine, where a fixed sleep could fail.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (cache.CachedBlocks() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(cache.CachedBytes(), 0u) << "round " << round;
  }
}

}  // namespace
}  // namespace vontra::sdk::memory

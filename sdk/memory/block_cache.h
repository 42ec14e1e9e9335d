// BlockCache: large memory blocks that finished outputs gave back, kept for a short while so that
// the next large output is written into pages the process has already touched rather than into a
// new mapping, whose every page the kernel zeroes on first touch. It is bounded in bytes, keeps
// only large blocks, and a thread of its own frees each block once it has been idle for a while:
// an idle process keeps none. Any thread may call it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <thread>

namespace vontra::sdk::memory {

// The bounds of the process's cache (ProcessBlockCache).
inline constexpr size_t kCachedBlockMinBytes = size_t{1} << 20;  // smaller blocks are left to malloc
inline constexpr size_t kBlockCacheMaxBytes = size_t{64} << 20;
inline constexpr std::chrono::steady_clock::duration kBlockCacheIdle = std::chrono::seconds(2);

class BlockCache {
 public:
  struct Bounds {
    size_t min_block_bytes = kCachedBlockMinBytes;
    size_t max_bytes = kBlockCacheMaxBytes;
    std::chrono::steady_clock::duration idle = kBlockCacheIdle;
  };
  // A block from malloc: `capacity` bytes at `data`.
  struct Block {
    char* data = nullptr;
    size_t capacity = 0;
  };

  explicit BlockCache(Bounds bounds);
  // Frees every cached block.
  ~BlockCache();
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // A block of at least `bytes`: the smallest cached one that holds them; else, for a large
  // request, the largest cached one grown in place (realloc, which remaps a large block); else a
  // new one. Throws std::bad_alloc when there is no memory.
  Block Take(size_t bytes);
  // Keeps a large block for the next Take, first freeing the oldest ones that would take the cache
  // past its bound; frees a small block, or one larger than the bound, at once.
  void Give(Block block);

  size_t CachedBytes() const;
  size_t CachedBlocks() const;

 private:
  struct Parked {
    Block block;
    std::chrono::steady_clock::time_point since;
  };

  void ReapLoop();

  const Bounds bounds_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::list<Parked> parked_;  // oldest first
  size_t bytes_ = 0;
  bool stopping_ = false;
  bool reaping_ = false;  // the reaper runs; it ends when the cache is empty
  std::thread reaper_;
};

// The cache that the process's large outputs share, with the bounds above.
BlockCache& ProcessBlockCache();

}  // namespace vontra::sdk::memory

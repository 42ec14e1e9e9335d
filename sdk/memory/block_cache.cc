/*
 * Keeps large malloc blocks between outputs in a list ordered by the time they came back. Take
 * removes a block from the list, Give appends one and starts the reaper thread if none runs, and
 * the reaper frees blocks from the front as they fall due. The mutex guards the list, its byte
 * total and both flags, while the slow calls that free or grow memory mostly run outside it.
 */
#include "sdk/memory/block_cache.h"

#include <cstdlib>
#include <new>
#include <vector>

namespace vontra::sdk::memory {
namespace {

BlockCache::Block NewBlock(size_t bytes) {
  // malloc(0) may return null, so one byte is requested instead and null can only mean that memory
  // ran out.
  char* data = static_cast<char*>(std::malloc(bytes == 0 ? 1 : bytes));
  if (data == nullptr) throw std::bad_alloc();
  return {data, bytes};
}

void FreeAll(const std::vector<char*>& blocks) {
  for (char* data : blocks) std::free(data);
}

}  // namespace

BlockCache::BlockCache(Bounds bounds) : bounds_(bounds) {}

BlockCache::~BlockCache() {
  {
    // The flag is set under the lock so that the reaper cannot test it, miss the notification and
    // then sleep until its deadline.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (reaper_.joinable()) reaper_.join();
  for (const Parked& p : parked_) std::free(p.block.data);
}

BlockCache::Block BlockCache::Take(size_t bytes) {
  // Small requests never lock: they are most of the process's outputs.
  if (bytes < bounds_.min_block_bytes) return NewBlock(bytes);
  Block block;
  {
    std::lock_guard lock(mu_);
    auto chosen = parked_.end();
    for (auto it = parked_.begin(); it != parked_.end(); ++it) {
      const size_t capacity = it->block.capacity;
      if (chosen == parked_.end()) {
        chosen = it;
        continue;
      }
      const size_t best = chosen->block.capacity;
      const bool fits = capacity >= bytes, best_fits = best >= bytes;
      // The smallest block that fits; while none fits, the largest.
      if ((fits && (!best_fits || capacity < best)) || (!fits && !best_fits && capacity > best)) chosen = it;
    }
    if (chosen == parked_.end()) return NewBlock(bytes);
    block = chosen->block;
    bytes_ -= block.capacity;
    parked_.erase(chosen);
  }
  // The block has left the list and belongs to this call alone, so it can grow without the lock.
  // With 2, 4 and 8 MiB cached, a request for 3 MiB takes the 4 MiB block as it is, and one for 10
  // MiB grows the 8 MiB block.
  if (block.capacity < bytes) {
    char* grown = static_cast<char*>(std::realloc(block.data, bytes));
    if (grown == nullptr) {
      std::free(block.data);
      throw std::bad_alloc();
    }
    block = {grown, bytes};
  }
  return block;
}

void BlockCache::Give(Block block) {
  if (block.data == nullptr) return;
  if (block.capacity < bounds_.min_block_bytes || block.capacity > bounds_.max_bytes) {
    std::free(block.data);
    return;
  }
  std::vector<char*> evicted;
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      evicted.push_back(block.data);
    } else {
      // The block is no larger than the bound, so the loop ends at the latest when the list is
      // empty and bytes_ is 0.
      while (bytes_ + block.capacity > bounds_.max_bytes) {
        evicted.push_back(parked_.front().block.data);
        bytes_ -= parked_.front().block.capacity;
        parked_.pop_front();
      }
      parked_.push_back({block, std::chrono::steady_clock::now()});
      bytes_ += block.capacity;
      if (!reaping_) {
        // The previous reaper has left its loop and needs no lock to end.
        if (reaper_.joinable()) reaper_.join();
        reaping_ = true;
        reaper_ = std::thread([this] { ReapLoop(); });
      }
    }
  }
  FreeAll(evicted);
}

void BlockCache::ReapLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_ && !parked_.empty()) {
    const auto now = std::chrono::steady_clock::now();
    const auto due = parked_.front().since + bounds_.idle;
    if (now < due) {
      // The wait releases the lock, so Take or Give may have changed the front meanwhile; the loop
      // looks at it afresh.
      wake_.wait_until(lock, due);
      continue;
    }
    std::vector<char*> expired;
    while (!parked_.empty() && parked_.front().since + bounds_.idle <= now) {
      expired.push_back(parked_.front().block.data);
      bytes_ -= parked_.front().block.capacity;
      parked_.pop_front();
    }
    // Unmapping a large block takes a while: nobody waits for it.
    lock.unlock();
    FreeAll(expired);
    lock.lock();
  }
  // Still under the lock, so a Give that parks a block later sees false and starts a new reaper.
  reaping_ = false;
}

size_t BlockCache::CachedBytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

size_t BlockCache::CachedBlocks() const {
  std::lock_guard lock(mu_);
  return parked_.size();
}

BlockCache& ProcessBlockCache() {
  // Never destroyed: gRPC releases the last answers' bytes while the process ends.
  static BlockCache* cache = new BlockCache(BlockCache::Bounds{});
  return *cache;
}

}  // namespace vontra::sdk::memory

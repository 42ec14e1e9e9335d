#include "sdk/memory/output_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "sdk/memory/block_cache.h"

namespace vontra::sdk::memory {
namespace {

// Bytes that differ from one position to the next, so that a lost or moved piece shows.
std::string Pattern(size_t n, size_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

TEST(OutputBufferTest, KeepsItsBytesAsItGrowsFromSmallToLarge) {
  OutputBuffer buffer;
  std::string want;
  // Small pieces, one past the cache's threshold, and a placeholder filled afterwards.
  for (size_t piece : {size_t{1}, size_t{100}, size_t{4096}, kCachedBlockMinBytes, size_t{3} << 20}) {
    const std::string bytes = Pattern(piece, want.size());
    buffer.Append(bytes.data(), bytes.size());
    want += bytes;
    ASSERT_EQ(buffer.view(), want) << "after a piece of " << piece;
  }
  char* hole = buffer.Extend(5);
  std::memcpy(hole, "12345", 5);
  want += "12345";
  EXPECT_EQ(buffer.view(), want);
  EXPECT_GE(buffer.capacity(), buffer.size());
}

TEST(OutputBufferTest, ALargeBufferLeavesItsMemoryToTheNext) {
  const char* first = nullptr;
  {
    OutputBuffer buffer;
    buffer.Reserve(5 << 20);
    first = buffer.data();
  }
  OutputBuffer next;
  next.Reserve(4 << 20);
  EXPECT_EQ(next.data(), first);
  EXPECT_GE(next.capacity(), size_t{5} << 20);
}

TEST(OutputBufferTest, MovesHandOverTheBytes) {
  OutputBuffer a;
  a.Append("abc", 3);
  OutputBuffer b(std::move(a));
  EXPECT_EQ(b.view(), "abc");
  EXPECT_TRUE(a.empty());  // NOLINT: a moved-from buffer is empty by contract
  OutputBuffer c;
  c.Append("zz", 2);
  c = std::move(b);
  EXPECT_EQ(c.view(), "abc");
  c.Clear();
  EXPECT_TRUE(c.empty());
  EXPECT_GE(c.capacity(), 3u);
}

}  // namespace
}  // namespace vontra::sdk::memory

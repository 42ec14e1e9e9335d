/*
 * Drives ArrowFileWriter by hand and reads the result back with ParseArrowFile, which makes the
 * structural checks, so the tests add just the values and positions they care about. The writer
 * needs a fixed order of calls: Begin with a layout that states the buffer lengths in advance,
 * then the bytes of each buffer followed by EndBuffer, then Finish. Begin with null writes a file
 * without batches. The last test breaks these rules and expects exceptions.
 */
#include "sdk/data/arrow/arrow_ipc_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "tests/sdk/data/arrow/arrow_file_check.h"

namespace vontra::sdk::data {
namespace {

using testing::BufferValues;
using ::testing::ElementsAre;
using testing::ParseArrowFile;

ArrowSchema AllTypesSchema() {
  ArrowSchema schema;
  // The keys are deliberately out of alphabetical order and one value is empty, so sorting them or
  // dropping empty values would fail the comparison.
  schema.metadata = {{"zeta", "1"}, {"alpha", ""}};
  const ArrowType types[] = {ArrowType::Int(8, true), ArrowType::Int(64, false),  ArrowType::Float32(),
                             ArrowType::Float64(),    ArrowType::Utf8(),          ArrowType::Binary(),
                             ArrowType::Bool(),       ArrowType::TimestampNanos()};
  int i = 0;
  for (const ArrowType& type : types) {
    // Even positions are nullable and odd ones are not: f0 is nullable, f1 is not.
    schema.fields.push_back({"f" + std::to_string(i), type, i % 2 == 0, {{"k", std::to_string(i)}}});
    ++i;
  }
  schema.fields.push_back({"", ArrowType::Int(16, true), false, {}});  // empty name, no metadata
  return schema;
}

TEST(ArrowFileWriterTest, SchemaOnlyFileKeepsTypesAndMetadataInOrder) {
  const ArrowSchema schema = AllTypesSchema();
  // The old content must be gone from the output; the check of the first 8 bytes below would
  // otherwise find it.
  std::string out = "stale bytes";
  ArrowFileWriter writer(schema, &out);
  writer.Begin(nullptr);
  writer.Finish();

  // Growing a string by appending usually leaves spare capacity, so equality indicates that the
  // final size was reserved at the start.
  EXPECT_EQ(out.capacity(), out.size()) << "the planned size was not exact";
  const auto parsed = ParseArrowFile(out);
  EXPECT_TRUE(parsed.schema == schema);
  EXPECT_TRUE(parsed.batches.empty());
  EXPECT_EQ(out.substr(0, 8), std::string("ARROW1\0\0", 8));
}

// One nullable Float64 column [1.5, null, 3]: the worked example of the format.
TEST(ArrowFileWriterTest, SingleBatchBodyLayout) {
  ArrowSchema schema{{{"value", ArrowType::Float64(), true, {}}}, {}};
  std::string out;
  ArrowFileWriter writer(schema, &out);
  // In order: 3 rows, one null in the single column, then the buffer lengths, 1 byte of bitmap and
  // 3 * 8 = 24 bytes of doubles.
  ArrowBatchLayout layout{3, {1}, {1, 24}};
  writer.Begin(&layout);
  // Binary 101, lowest bit first: rows 0 and 2 are valid and row 1 is null.
  const uint8_t validity = 0x05;
  writer.Append(&validity, 1);
  writer.EndBuffer();
  // The null row still takes its 8 bytes in the values buffer; 0 fills the slot.
  const double values[] = {1.5, 0, 3};
  writer.AppendValues(values, 3);
  writer.EndBuffer();
  writer.Finish();

  const auto parsed = ParseArrowFile(out);
  ASSERT_EQ(parsed.batches.size(), 1u);
  const auto& batch = parsed.batches[0];
  EXPECT_EQ(batch.rows, 3);
  EXPECT_THAT(batch.nodes, ElementsAre(std::pair<int64_t, int64_t>{3, 1}));
  ASSERT_EQ(batch.buffers.size(), 2u);
  EXPECT_EQ(batch.buffers[0].offset, 0);
  EXPECT_EQ(batch.buffers[0].length, 1);
  // The 1-byte bitmap is padded to 8, so the values start at 8 and the body is 8 + 24 = 32 bytes.
  EXPECT_EQ(batch.buffers[1].offset, 8);
  EXPECT_EQ(batch.buffers[1].length, 24);
  EXPECT_EQ(batch.body_length, 32);
  EXPECT_THAT(BufferValues<double>(batch.buffers[1]), ElementsAre(1.5, 0, 3));
  // The padding after the one bitmap byte is zero.
  EXPECT_EQ(std::string_view(batch.buffers[0].bytes.data(), 8), std::string_view("\x05\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(out.capacity(), out.size()) << "the planned size was not exact";
}

TEST(ArrowFileWriterTest, ZeroLengthAndUnalignedBuffersArePlacedAt8ByteOffsets) {
  ArrowSchema schema{{{"s", ArrowType::Utf8(), false, {}}, {"b", ArrowType::Bool(), true, {}}}, {}};
  std::string out;
  ArrowFileWriter writer(schema, &out);
  // Utf8 ["abc", "de", ""]: no validity, offsets 0,3,5,5, data "abcde"; Bool [1,0,1] all valid.
  ArrowBatchLayout layout{3, {0, 0}, {0, 16, 5, 1, 1}};
  writer.Begin(&layout);
  // Closes the empty validity buffer. A buffer of length 0 still needs its own EndBuffer.
  writer.EndBuffer();
  const int32_t offsets[] = {0, 3, 5, 5};
  writer.AppendValues(offsets, 4);
  writer.EndBuffer();
  writer.Append("abcde", 5);
  writer.EndBuffer();
  const uint8_t valid = 0x07, bits = 0x05;
  writer.Append(&valid, 1);
  writer.EndBuffer();
  writer.Append(&bits, 1);
  writer.EndBuffer();
  writer.Finish();

  const auto parsed = ParseArrowFile(out);
  ASSERT_EQ(parsed.batches.size(), 1u);
  const auto& b = parsed.batches[0].buffers;
  ASSERT_EQ(b.size(), 5u);
  std::vector<std::pair<int64_t, int64_t>> placed;
  for (const auto& buffer : b) placed.emplace_back(buffer.offset, buffer.length);
  // An empty buffer takes no room, so the first two share offset 0. The 5 bytes at 16 are padded
  // to 24, and the single bytes at 24 and 32 take 8 each, which gives a body of 40.
  EXPECT_THAT(placed, ElementsAre(std::pair<int64_t, int64_t>{0, 0}, std::pair<int64_t, int64_t>{0, 16},
                                  std::pair<int64_t, int64_t>{16, 5}, std::pair<int64_t, int64_t>{24, 1},
                                  std::pair<int64_t, int64_t>{32, 1}));
  EXPECT_EQ(parsed.batches[0].body_length, 40);
  EXPECT_EQ(b[2].bytes, "abcde");
}

TEST(ArrowFileWriterTest, AppendComputedCrossesChunkBoundaries) {
  constexpr size_t kRows = 5000;  // more than one 4 KiB chunk of int64
  ArrowSchema schema{{{"t", ArrowType::TimestampNanos(), false, {}}}, {}};
  std::string out;
  ArrowFileWriter writer(schema, &out);
  ArrowBatchLayout layout{kRows, {0}, {0, kRows * 8}};
  writer.Begin(&layout);
  writer.EndBuffer();
  // The destination restarts with each chunk while first gives the row it stands for. One chunk
  // holds 4096 / 8 = 512 values, so 5000 rows need ten calls, and a wrong first would show as
  // values starting over.
  writer.AppendComputed<int64_t>(kRows, [](int64_t* dst, size_t first, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<int64_t>(first + i) * 3;
  });
  writer.EndBuffer();
  writer.Finish();

  const auto parsed = ParseArrowFile(out);
  ASSERT_EQ(parsed.batches.size(), 1u);
  const auto values = BufferValues<int64_t>(parsed.batches[0].buffers[1]);
  ASSERT_EQ(values.size(), kRows);
  for (size_t i = 0; i < kRows; ++i) ASSERT_EQ(values[i], static_cast<int64_t>(i) * 3) << i;
}

TEST(ArrowFileWriterTest, MisuseThrows) {
  ArrowSchema schema{{{"v", ArrowType::Int(32, true), false, {}}}, {}};
  std::string out;
  {
    ArrowFileWriter writer(schema, &out);
    // An Int column has two buffers, validity and values, but one length is given.
    ArrowBatchLayout wrong_buffers{1, {0}, {0}};
    EXPECT_THROW(writer.Begin(&wrong_buffers), std::invalid_argument);
    // Two null counts for a schema of one field.
    ArrowBatchLayout wrong_columns{1, {0, 0}, {0, 4}};
    EXPECT_THROW(writer.Begin(&wrong_columns), std::invalid_argument);
  }
  {
    ArrowFileWriter writer(schema, &out);
    ArrowBatchLayout layout{1, {0}, {0, 4}};
    writer.Begin(&layout);
    writer.EndBuffer();
    // Writes 2 of the 4 bytes promised in the layout, so closing the buffer must fail.
    writer.Append("12", 2);
    EXPECT_THROW(writer.EndBuffer(), std::logic_error);
  }
  {
    ArrowFileWriter writer(schema, &out);
    ArrowBatchLayout layout{1, {0}, {0, 4}};
    writer.Begin(&layout);
    writer.EndBuffer();
    // The values buffer was never written or closed, so the file cannot be finished.
    EXPECT_THROW(writer.Finish(), std::logic_error);
  }
  {
    ArrowFileWriter writer(schema, &out);
    // A negative length has to be refused in Begin, before a size is worked out from it.
    ArrowBatchLayout layout{1, {0}, {0, -4}};
    EXPECT_THROW(writer.Begin(&layout), std::invalid_argument);
  }
}

}  // namespace
}  // namespace vontra::sdk::data

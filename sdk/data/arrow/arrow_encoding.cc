#include "sdk/data/arrow/arrow_encoding.h"

#include "sdk/data/arrow/arrow_ipc_writer.h"
#include "sdk/data/field_release.h"

namespace vontra::sdk::data {
namespace {

// A string cannot grow without copying what it holds, so its file is sized exactly: the text
// columns are counted before they are written. An output buffer grows by remapping, and its
// text columns are measured while they are written, one pass over their values fewer.
enum class TextSizing { kCounted, kMeasured };

// With `release`, each column's field is freed once the column is written.
template <class Out>
errors::Error WriteFile(const ArrowTable& table, TextSizing sizing, Out* out, FieldRelease* release = nullptr) {
  ArrowFileWriter writer(table.schema, out);
  // A frame without rows is a schema-only file; otherwise one batch holds every row.
  if (table.num_rows == 0) {
    writer.Begin(nullptr);
    writer.Finish();
    return {};
  }
  ArrowBatchLayout layout;
  layout.rows = table.num_rows;
  layout.null_counts.reserve(table.columns.size());
  layout.buffer_lengths.reserve(3 * table.columns.size());
  for (const ArrowColumn& column : table.columns) {
    layout.null_counts.push_back(column.null_count());
    int64_t data_bytes = 0;
    if (column.variable_width() && sizing == TextSizing::kCounted) {
      auto counted = column.CountDataBytes();
      if (!counted.ok()) return counted.error();
      data_bytes = *counted;
    } else if (column.variable_width()) {
      data_bytes = ArrowBatchLayout::kMeasured;
      layout.measured_estimate += column.EstimateDataBytes();
    }
    column.AppendBufferLengths(data_bytes, layout.buffer_lengths);
  }
  writer.Begin(&layout);
  for (size_t k = 0; k < table.columns.size(); ++k) {
    if (auto err = table.columns[k].WriteBuffers(writer)) return err;
    if (release) release->Release(k);
  }
  writer.Finish();
  return {};
}

}  // namespace

errors::Error WriteArrowFile(const ArrowTable& table, std::string* out) {
  return WriteFile(table, TextSizing::kCounted, out);
}

errors::Error WriteArrowFile(const ArrowTable& table, memory::OutputBuffer* out) {
  return WriteFile(table, TextSizing::kMeasured, out);
}

errors::Error MarshalArrowTo(const Frame& frame, std::string_view ref_id, std::string* out) {
  out->clear();
  auto table = FrameToArrowTable(frame, ref_id);
  if (!table.ok()) return table.error();
  if (auto err = WriteArrowFile(*table, out)) {
    out->clear();
    return err;
  }
  return {};
}

errors::Result<memory::OutputBuffer> MarshalArrow(const Frame& frame, std::string_view ref_id) {
  auto table = FrameToArrowTable(frame, ref_id);
  if (!table.ok()) return table.error();
  memory::OutputBuffer out;
  if (auto err = WriteArrowFile(*table, &out)) return err;
  return out;
}

errors::Result<memory::OutputBuffer> MarshalArrowReleasing(Frame& frame, std::string_view ref_id) {
  FieldRelease release(frame);
  auto table = FrameToArrowTable(frame, ref_id);
  if (!table.ok()) return table.error();
  memory::OutputBuffer out;
  if (auto err = WriteFile(*table, TextSizing::kMeasured, &out, &release)) return err;
  return out;
}

errors::Result<std::vector<memory::OutputBuffer>> MarshalArrow(const Frames& frames) {
  std::vector<memory::OutputBuffer> files;
  files.reserve(frames.size());
  for (const auto& frame : frames) {
    if (!frame) return errors::New("frame can not be nil");
    auto file = MarshalArrow(*frame);
    if (!file.ok()) return file.error();
    files.push_back(std::move(*file));
  }
  return files;
}

}  // namespace vontra::sdk::data

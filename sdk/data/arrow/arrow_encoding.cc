#include "sdk/data/arrow/arrow_encoding.h"

#include "sdk/data/arrow/arrow_ipc_writer.h"
#include "sdk/data/field_release.h"

namespace vontra::sdk::data {
namespace {

// The file is planned whole and its size reserved once: a text column's bytes are known from its
// storage. With `release`, each column's field is freed once the column is written.
template <class Out>
void WriteFile(const ArrowTable& table, Out* out, FieldRelease* release = nullptr) {
  ArrowFileWriter writer(table.schema, out);
  // A frame without rows is a schema-only file; otherwise one batch holds every row.
  if (table.num_rows == 0) {
    writer.Begin(nullptr);
    writer.Finish();
    return;
  }
  ArrowBatchLayout layout;
  layout.rows = table.num_rows;
  layout.null_counts.reserve(table.columns.size());
  layout.buffer_lengths.reserve(3 * table.columns.size());
  for (const ArrowColumn& column : table.columns) {
    layout.null_counts.push_back(column.null_count());
    column.AppendBufferLengths(column.CountDataBytes(), layout.buffer_lengths);
  }
  writer.Begin(&layout);
  for (size_t k = 0; k < table.columns.size(); ++k) {
    table.columns[k].WriteBuffers(writer);
    if (release) release->Release(k);
  }
  writer.Finish();
}

}  // namespace

void WriteArrowFile(const ArrowTable& table, std::string* out) { WriteFile(table, out); }

void WriteArrowFile(const ArrowTable& table, memory::OutputBuffer* out) { WriteFile(table, out); }

errors::Error MarshalArrowTo(const Frame& frame, std::string_view ref_id, std::string* out) {
  out->clear();
  auto table = FrameToArrowTable(frame, ref_id);
  if (!table.ok()) return table.error();
  WriteArrowFile(*table, out);
  return {};
}

namespace {

errors::Result<memory::OutputBuffer> Marshal(const Frame& frame, std::string_view ref_id, FieldRelease* release) {
  auto table = FrameToArrowTable(frame, ref_id);
  if (!table.ok()) return table.error();
  memory::OutputBuffer out;
  WriteFile(*table, &out, release);
  return out;
}

}  // namespace

errors::Result<memory::OutputBuffer> MarshalArrow(const Frame& frame, std::string_view ref_id) {
  return Marshal(frame, ref_id, nullptr);
}

errors::Result<memory::OutputBuffer> MarshalArrowReleasing(Frame& frame, std::string_view ref_id) {
  FieldRelease release(frame);
  return Marshal(frame, ref_id, &release);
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

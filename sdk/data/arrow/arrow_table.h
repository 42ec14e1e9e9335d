// ArrowTable: the Arrow view of one frame, the step between a frame and its IPC file. The schema
// carries the frame's name, reference ID and metadata and each field's labels, config and type tag;
// each column is the single chunk of one field, read straight from the field's typed storage (the
// table shares the fields, it copies no values). A table is immutable; it stays valid while nobody
// changes the frame's fields, and any thread may read it then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/data/arrow/arrow_ipc_writer.h"
#include "sdk/data/arrow/arrow_schema.h"
#include "sdk/data/field.h"
#include "sdk/data/frame.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::data {

// One column: the field's values in Arrow form.
class ArrowColumn {
 public:
  ArrowColumn(std::shared_ptr<const Field> field, ArrowType type, int64_t null_count);

  const Field& field() const { return *field_; }
  const ArrowType& type() const { return type_; }
  int64_t length() const { return static_cast<int64_t>(field_->Len()); }
  int64_t null_count() const { return null_count_; }
  // The bytes of a Utf8 or Binary column's values (0 for other types): the field's byte buffer,
  // which its offsets always address.
  int64_t CountDataBytes() const;
  // The unpadded lengths of the column's body buffers, appended in order; the bytes of a Utf8 or
  // Binary column are `data_bytes` long.
  void AppendBufferLengths(int64_t data_bytes, std::vector<int64_t>& lengths) const;
  // Writes the column's body buffers, one pass over the field's storage per buffer (a text
  // column's offsets and bytes are one copy each).
  void WriteBuffers(ArrowFileWriter& writer) const;

 private:
  std::shared_ptr<const Field> field_;
  ArrowType type_;
  int64_t null_count_;
};

struct ArrowTable {
  ArrowSchema schema;
  std::vector<ArrowColumn> columns;  // in field order
  int64_t num_rows = 0;              // the first column's length; 0 without columns
};

// The Arrow type that a field type maps to (nullable twins map like their plain type).
ArrowType ArrowTypeOf(FieldType t);

// Builds the table of a frame: checks RowLen, then the fields with their metadata, the schema
// with the frame's, and one column per field. Fails with the RowLen errors or the metadata JSON
// errors. The schema's "refId" is `ref_id`, which callers take from the frame or from the query it
// answers.
errors::Result<ArrowTable> FrameToArrowTable(const Frame& frame, std::string_view ref_id);

}  // namespace vontra::sdk::data

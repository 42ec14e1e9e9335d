// column: one result-set column as it becomes a frame field: the field, the converter of its cells
// and the kind that says what getValue hands the converter; the column table (NewColumn) maps each
// CQL type to these. Columns are built per query and belong to the call that converts the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "meridaldb/plugin/converters.h"
#include "sdk/data/field.h"
#include "sdk/data/field_config.h"
#include "sdk/errors/error.h"
#include "stargate/query.pb.h"

namespace vontra::meridaldb::plugin {

// The conversion that fills a column's field, fixed by the column's type so that a whole column is
// converted with one choice rather than one per cell.
enum class ColumnKind : uint8_t {
  Ascii, Text, Blob, ProtoText, Boolean, Int, Bigint, Smallint, Varint, Decimal, Double, Float,
  Timestamp, Date, TimeOfDay, Uuid, Inet, Collection, Map,
};

struct column {
  // Empty at first, named after the column; it is also one of the frame's fields.
  std::shared_ptr<sdk::data::Field> field;
  FieldConverter converter;
  // The basic type's name ("TEXT", "INT", ...); empty for collections, user-defined and untyped
  // columns; the number's text for a basic type this program does not know.
  std::string kind;
  // The same conversion as `converter` and `kind` together, for whole columns (ConvertCells).
  ColumnKind fill = ColumnKind::ProtoText;
  // The column's type, which collection cells are read by.
  stargate::TypeSpec type;
};

// The column table: a typed field and its converter for every CQL type. Basic and untyped columns
// get a FieldConfig showing the column name; lists, sets, tuples and maps get none.
column NewColumn(const stargate::ColumnSpec& spec);
// A column of a basic type (or of text, for a type without a basic kind) with `config` as its
// field's configuration.
column newBasicColumn(const stargate::ColumnSpec& spec, std::shared_ptr<sdk::data::FieldConfig> config);

// One column per column spec, in order, and their fields in the same order.
std::pair<std::vector<column>, std::vector<std::shared_ptr<sdk::data::Field>>> getColumns(
    const stargate::ResultSet& result);

// Converts one cell: hands the converter what the column's kind calls for (for example the int of
// an INT cell, 0 when the cell holds something else) and returns its answer.
Converted getValue(const column& c, const stargate::Value& value);

// A cell that could not be taken as it is, for the frame's notices.
struct CellNotice {
  size_t row = 0;
  size_t column = 0;
  sdk::errors::Error error;
};

// Converts the k-th cells of rows [begin, end) as getValue does into elements begin..end-1 of the
// column's field, which already holds at least `end` elements (nulls); a row without a k-th cell
// leaves its null. Cells that leave an error add a notice, in row order. With `take_texts` the
// texts of text cells are moved out of the rows instead of copied.
void ConvertCells(column& c, int k, stargate::ResultSet& result, size_t begin, size_t end, bool take_texts,
                  std::vector<CellNotice>& notices);

}  // namespace vontra::meridaldb::plugin

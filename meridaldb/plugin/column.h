// column: one result-set column as it becomes a frame field: the field, the row of the column table
// (ColumnKind) that says which field type it has and how its cells are converted, and the column's
// type. The column table (NewColumn) maps each CQL type to its ColumnKind; the framer runs a kind's
// conversion down whole columns and getValue runs the same conversion on one cell, so the two
// cannot disagree. Columns are built per query and belong to the call that converts the result.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/data/field.h"
#include "sdk/data/field_config.h"
#include "sdk/data/value.h"
#include "sdk/errors/error.h"
#include "stargate/query.pb.h"

namespace vontra::meridaldb::plugin {

struct column;

// A cell that could not be taken as it is, for the frame's notices.
struct CellNotice {
  size_t row = 0;
  size_t column = 0;
  sdk::errors::Error error;
};

// One cell converted on its own: the element for the field (null for none) and, when the cell
// could not be taken as it is, why (the frame shows it as a warning notice).
struct Converted {
  sdk::data::Value value;
  sdk::errors::Error error;
};

// One row of the column table. Immutable; the table lives for the program.
struct ColumnKind {
  // The basic type's name ("TEXT", "INT", ...); empty for collections, user-defined, untyped and
  // unknown basic types.
  std::string_view name;
  sdk::data::FieldType type;
  // Convert column k of rows [begin, end) into elements begin..end-1 of the column's field, which
  // holds the `begin` elements before them; a row without a k-th cell gets a null. Cells that leave
  // an error add a notice, in row order. Texts are copied into the column's bytes.
  void (*cells)(column& c, int k, const stargate::ResultSet& result, size_t begin, size_t end,
                std::vector<CellNotice>& notices);
  // The same conversion on one cell.
  Converted (*one)(const column& c, const stargate::Value& value);
};

struct column {
  // Empty at first, named after the column; it is also one of the frame's fields.
  std::shared_ptr<sdk::data::Field> field;
  const ColumnKind* kind = nullptr;
  // The column's type, which collection cells are read by.
  stargate::TypeSpec type;
  // The notice of a cell holding another member than the type calls for ("not a bigint", ...).
  sdk::errors::Error wrong;
};

// The column table: a typed field and its conversion for every CQL type. Basic and untyped columns
// get a FieldConfig showing the column name; lists, sets, tuples and maps get none.
column NewColumn(const stargate::ColumnSpec& spec);
// A column of a basic type (or of text, for a type without a basic kind) with `config` as its
// field's configuration.
column newBasicColumn(const stargate::ColumnSpec& spec, std::shared_ptr<sdk::data::FieldConfig> config);

// One column per column spec, in order, and their fields in the same order.
std::pair<std::vector<column>, std::vector<std::shared_ptr<sdk::data::Field>>> getColumns(
    const stargate::ResultSet& result);

// Converts one cell as the column's kind does: a CQL null is a null element without a notice in
// every kind; a cell holding another member is a null element with the column's notice.
Converted getValue(const column& c, const stargate::Value& value);

}  // namespace vontra::meridaldb::plugin

/*
 * Draws a frame as bordered text for debugging. Frame::StringTable applies the field and row
 * limits, turns the remaining elements into strings and collects them in a TextTable. Render then
 * measures every column before drawing, because Border and Row rely on widths that are already
 * final. Cells are split into lines twice, once for measuring and once for drawing.
 */
#include "sdk/data/string_table.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "sdk/data/frame.h"
#include "sdk/data/json_text.h"

namespace vontra::sdk::data {
namespace {

// The views point into the cell, which must outlive them. An empty cell gives one empty line, and
// a trailing newline gives an empty last line.
std::vector<std::string_view> Lines(std::string_view cell) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t nl = cell.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(cell.substr(start));
      return out;
    }
    out.push_back(cell.substr(start, nl - start));
    start = nl + 1;
  }
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two bytes of "é" count
// as one.
size_t Width(std::string_view line) {
  size_t n = 0;
  for (unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

void Border(std::string& out, const std::vector<size_t>& widths) {
  out += '+';
  for (size_t w : widths) {
    out.append(w + 2, '-');
    out += '+';
  }
  out += '\n';
}

// Draws one row as tall as its tallest cell; shorter or absent cells are filled with blanks.
void Row(std::string& out, const std::vector<std::string>& cells, const std::vector<size_t>& widths) {
  std::vector<std::vector<std::string_view>> lines;
  size_t height = 1;
  for (const auto& c : cells) {
    lines.push_back(Lines(c));
    height = std::max(height, lines.back().size());
  }
  for (size_t h = 0; h < height; ++h) {
    out += '|';
    for (size_t k = 0; k < widths.size(); ++k) {
      std::string_view line = k < lines.size() && h < lines[k].size() ? lines[k][h] : std::string_view();
      out += ' ';
      out.append(line);
      // The subtraction is unsigned, so no line may be wider than its column. With width 5, "ab"
      // gets one space before and four after, the 7 characters that Border draws as w + 2 dashes.
      out.append(widths[k] - Width(line) + 1, ' ');
      out += '|';
    }
    out += '\n';
  }
}

std::string Cell(const Field& f, size_t row) {
  if (f.NilAt(row)) return "null";
  return f.At(row).ToString();
}

}  // namespace

std::string TextTable::Render() const {
  if (header_.empty()) return "";
  std::vector<size_t> widths(header_.size(), 0);
  auto measure = [&](const std::vector<std::string>& cells) {
    for (size_t k = 0; k < cells.size() && k < widths.size(); ++k) {
      for (auto line : Lines(cells[k])) widths[k] = std::max(widths[k], Width(line));
    }
  };
  measure(header_);
  for (const auto& r : rows_) measure(r);
  std::string out;
  Border(out, widths);
  Row(out, header_, widths);
  Border(out, widths);
  for (const auto& r : rows_) Row(out, r, widths);
  if (!rows_.empty()) Border(out, widths);
  return out;
}

errors::Result<std::string> Frame::StringTable(int64_t max_fields, int64_t row_limit) const {
  // A limited table gives its last column to the marker, so a limit of 1 would leave no room for a
  // field.
  if (max_fields == 1) {
    return errors::Errorf("maxFields must be less than 0 (unlimited) or greather than 2, got {}", max_fields);
  }
  auto rows = RowLen();
  if (!rows.ok()) return rows.error();
  const size_t n_fields = Fields.size();
  std::string out = fmt::format("Name: {}\nDimensions: {} Fields by {} Rows\n", Name, n_fields, *rows);

  // With 5 fields and a limit of 3, two fields are shown and the marker reads "...+3 field...".
  // Zero or a negative limit shows all fields.
  const bool field_limited = max_fields > 0 && static_cast<size_t>(max_fields) < n_fields;
  const size_t shown = field_limited ? static_cast<size_t>(max_fields) - 1 : n_fields;
  std::vector<std::string> header;
  for (size_t k = 0; k < shown; ++k) {
    const Field& f = *Fields[k];
    header.push_back(
        fmt::format("Name: {}\nLabels: {}\nType: {}", f.Name, LabelsString(f.Labels.get()), String(f.Type())));
  }
  if (field_limited) header.push_back(fmt::format("...+{} field...", n_fields - shown));
  TextTable table(std::move(header));

  // A negative limit writes all rows and 0 writes none. With 10 rows and a limit of 4, three rows
  // are written and the fourth is the row of dots.
  size_t written = *rows;
  bool ellipsis_row = false;
  if (row_limit == 0) {
    written = 0;
  } else if (row_limit > 0 && static_cast<size_t>(row_limit) < *rows) {
    written = static_cast<size_t>(row_limit) - 1;
    ellipsis_row = true;
  }
  for (size_t i = 0; i < written; ++i) {
    std::vector<std::string> cells;
    for (size_t k = 0; k < shown; ++k) cells.push_back(Cell(*Fields[k], i));
    if (field_limited) cells.emplace_back("...");
    table.AddRow(std::move(cells));
  }
  if (ellipsis_row) table.AddRow(std::vector<std::string>(shown + (field_limited ? 1 : 0), "..."));
  out += table.Render();
  return out;
}

}  // namespace vontra::sdk::data

// TextTable: a bordered plain-text table (cells may span several lines), the renderer behind
// Frame::StringTable, the debugging text form of a frame. A value type; not synchronised.
#pragma once

#include <string>
#include <vector>

namespace vontra::sdk::data {

class TextTable {
 public:
  explicit TextTable(std::vector<std::string> header) : header_(std::move(header)) {}

  // A row with one cell per header column.
  void AddRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

  // +---+ borders around the header and around the rows; columns as wide as their widest line
  // (counted in UTF-8 characters). Nothing for a table without columns.
  std::string Render() const;

 private:
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace vontra::sdk::data

#include "meridaldb/plugin/framer.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "meridaldb/plugin/column.h"
#include "sdk/data/frame_meta.h"
#include "sdk/data/frame_sorter.h"
#include "sdk/data/long_to_wide.h"
#include "sdk/data/time_series_schema.h"

namespace vontra::meridaldb::plugin {

namespace data = sdk::data;
namespace errors = sdk::errors;
using sdk::data::sqlutil::FormatQueryOption;

namespace {

constexpr std::string_view kFrameName = "response";
// Rows converted together, column after column: a few hundred rows' cells fit in the cache.
constexpr size_t kRowBlock = 256;

data::Notice Warning(std::string text) {
  data::Notice n;
  n.Severity = data::NoticeSeverityWarning;
  n.Text = std::move(text);
  return n;
}

errors::Result<std::shared_ptr<data::Frame>> Convert(stargate::Response& response, bool take_texts,
                                                     std::string_view raw_cql, const models::FormatValue& format,
                                                     std::string_view executed_cql) {
  if (!response.has_result_set()) return data::NewFrame(std::string(kFrameName));
  stargate::ResultSet& result = *response.mutable_result_set();

  auto [columns, fields] = getColumns(result);
  auto frame = data::NewFrame(std::string(kFrameName), std::move(fields));

  // Every field gets its rows at once; the cells are then converted column by column over blocks
  // of rows, so that a block's cells stay in cache while each column's converter runs down it.
  const size_t n = static_cast<size_t>(result.rows_size());
  for (column& c : columns) c.field->Extend(static_cast<int64_t>(n));
  std::vector<CellNotice> cells;
  for (size_t begin = 0; begin < n; begin += kRowBlock) {
    const size_t end = std::min(n, begin + kRowBlock);
    for (size_t k = 0; k < columns.size(); ++k) {
      ConvertCells(columns[k], static_cast<int>(k), result, begin, end, take_texts, cells);
    }
  }
  const int width = static_cast<int>(columns.size());
  for (int r = 0; r < result.rows_size(); ++r) {
    const int got = result.rows(r).values_size();
    if (got < width) {
      cells.push_back({static_cast<size_t>(r), static_cast<size_t>(got),
                       errors::Errorf("result row {} has {} of {} values; the missing ones are null", r + 1, got,
                                      width)});
    }
  }
  // Columns were converted one after another; the notices read row by row.
  std::stable_sort(cells.begin(), cells.end(), [](const CellNotice& a, const CellNotice& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });

  auto meta = std::make_shared<data::FrameMeta>();
  meta->ExecutedQueryString = std::string(executed_cql);
  meta->PreferredVisualization = std::string(data::VisTypeGraph);
  meta->Notices.reserve(cells.size() + 1);
  if (result.has_paging_state()) meta->Notices.push_back(Warning(std::string(kFirstPageOnlyNotice)));
  for (const CellNotice& n : cells) meta->Notices.push_back(Warning(n.error.Message()));
  frame->SetMeta(meta);

  switch (models::getFormat(format)) {
    case FormatQueryOption::FormatTable:
      meta->PreferredVisualization = std::string(data::VisTypeTable);
      return frame;
    case FormatQueryOption::FormatLogs:
      meta->PreferredVisualization = std::string(data::VisTypeLogs);
      return frame;
    default:
      break;
  }
  if (frame->TimeSeriesSchema().Type != data::TimeSeriesTypeLong) return frame;
  if (shouldSort(raw_cql)) sortByTime(*frame);
  const data::FillMissing fill{data::FillNull, 0};
  return data::LongToWide(*frame, &fill);
}

}  // namespace

errors::Result<std::shared_ptr<data::Frame>> Frame(const stargate::Response& response, std::string_view raw_cql,
                                                   const models::FormatValue& format, std::string_view executed_cql) {
  // Read only: nothing is taken out of the response when take_texts is false.
  return Convert(const_cast<stargate::Response&>(response), false, raw_cql, format, executed_cql);
}

errors::Result<std::shared_ptr<data::Frame>> Frame(stargate::Response&& response, std::string_view raw_cql,
                                                   const models::FormatValue& format, std::string_view executed_cql) {
  return Convert(response, true, raw_cql, format, executed_cql);
}

bool shouldSort(std::string_view raw_cql) {
  std::string lower(raw_cql);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("order by") == std::string::npos;
}

void sortByTime(data::Frame& frame) {
  std::shared_ptr<data::Field> by = frame.FieldByName("time").first;
  if (!by) {
    for (const auto& f : frame.Fields) {
      if (f && data::IsTime(f->Type())) {
        by = f;
        break;
      }
    }
  }
  if (!by) return;
  data::FrameSorter(frame, *by).Sort();
}

}  // namespace vontra::meridaldb::plugin

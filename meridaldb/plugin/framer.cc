#include "meridaldb/plugin/framer.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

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

// Removes the rows whose element of field `index` is null and returns how many there were.
size_t DropNullRows(data::Frame& frame, int index) {
  const data::Field& by = *frame.Fields[static_cast<size_t>(index)];
  std::vector<size_t> kept;
  kept.reserve(by.Len());
  for (size_t r = 0; r < by.Len(); ++r) {
    if (!by.NilAt(r)) kept.push_back(r);
  }
  const size_t dropped = by.Len() - kept.size();
  if (dropped == 0) return 0;
  for (auto& f : frame.Fields) {
    auto v = f->vector()->NewEmpty(0);
    v->Grow(static_cast<int64_t>(kept.size()));
    for (size_t r : kept) v->AppendFrom(*f->vector(), r);
    f->SetVector(std::move(v));
  }
  return dropped;
}

// The field a time series is sorted by: the one named "time", else the first of a time type.
const data::Field* timeSortField(const data::Frame& frame) {
  if (const auto by = frame.FieldByName("time").first) return by.get();
  for (const auto& f : frame.Fields) {
    if (f && data::IsTime(f->Type())) return f.get();
  }
  return nullptr;
}

// `R` is a const Response, whose texts are copied, or a Response, whose texts are taken over.
template <class R>
errors::Result<std::shared_ptr<data::Frame>> Convert(R& response, std::string_view raw_cql,
                                                     const models::FormatValue& format,
                                                     std::string_view executed_cql) {
  if (!response.has_result_set()) return data::NewFrame(std::string(kFrameName));
  auto& result = [&]() -> auto& {
    if constexpr (std::is_const_v<R>) {
      return response.result_set();
    } else {
      return *response.mutable_result_set();
    }
  }();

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
      column& c = columns[k];
      if constexpr (std::is_const_v<R>) {
        c.kind->copy_cells(c, static_cast<int>(k), result, begin, end, cells);
      } else {
        c.kind->take_cells(c, static_cast<int>(k), result, begin, end, cells);
      }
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
  const data::TimeSeriesSchema schema = frame->TimeSeriesSchema();
  if (schema.Type != data::TimeSeriesTypeLong) return frame;
  // A row without a time has no place in a time series; the others still make one.
  if (const size_t dropped = DropNullRows(*frame, schema.TimeIndex)) {
    meta->Notices.push_back(Warning(fmt::format("left out {} {} whose time is null: a time series cannot place them",
                                                dropped, dropped == 1 ? "row" : "rows")));
  }
  const data::FillMissing fill{data::FillNull, 0};
  // The rows are read in time order where they are placed, rather than moved into it first.
  const data::Field* by = shouldSort(raw_cql) ? timeSortField(*frame) : nullptr;
  if (by) return data::LongToWide(*frame, &fill, data::FrameSorter(*frame, *by).Order());
  return data::LongToWide(*frame, &fill);
}

}  // namespace

errors::Result<std::shared_ptr<data::Frame>> Frame(const stargate::Response& response, std::string_view raw_cql,
                                                   const models::FormatValue& format, std::string_view executed_cql) {
  return Convert(response, raw_cql, format, executed_cql);
}

errors::Result<std::shared_ptr<data::Frame>> Frame(stargate::Response&& response, std::string_view raw_cql,
                                                   const models::FormatValue& format, std::string_view executed_cql) {
  return Convert(response, raw_cql, format, executed_cql);
}

bool shouldSort(std::string_view raw_cql) {
  std::string lower(raw_cql);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("order by") == std::string::npos;
}

void sortByTime(data::Frame& frame) {
  if (const data::Field* by = timeSortField(frame)) data::FrameSorter(frame, *by).Sort();
}

}  // namespace vontra::meridaldb::plugin

#include "meridaldb/plugin/framer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sdk/data/field_type.h"
#include "sdk/data/frame_meta.h"
#include "sdk/data/reshape/frame_sorter.h"
#include "sdk/data/reshape/long_to_wide.h"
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

// What one element of a field of this type takes in memory, validity included.
int64_t ElementBytes(data::FieldType type) {
  return data::VisitElementType(
      type, [](auto tag) { return static_cast<int64_t>(sizeof(data::StorageOf<decltype(tag)>)) + 1; });
}

// Removes the rows whose element of field `index` is null and returns how many there were.
size_t DropNullRows(data::Frame& frame, int index) {
  const data::Field& by = *frame.Fields[static_cast<size_t>(index)];
  if (!by.Nullable()) return 0;  // no time can be missing: nothing to look at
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

}  // namespace

errors::Error FrameBuilder::AddPage(const stargate::Response& page, int64_t max_rows, size_t wire_bytes) {
  if (!page.has_result_set()) return {};
  const stargate::ResultSet& result = page.result_set();

  const bool first = !has_result_;
  // A later page may leave its column specs out; it holds the first page's columns.
  stargate::ResultSet specs;
  if (!first && result.columns_size() == 0) {
    for (const column& c : columns_) {
      stargate::ColumnSpec* spec = specs.add_columns();
      spec->set_name(c.field->Name);
      *spec->mutable_type() = c.type;
    }
  }
  auto [columns, fields] = getColumns(specs.columns_size() > 0 ? specs : result);
  if (!first) {
    bool same = columns.size() == columns_.size();
    for (size_t k = 0; same && k < columns.size(); ++k) {
      same = columns[k].field->Name == columns_[k].field->Name &&
             columns[k].type.SerializeAsString() == columns_[k].type.SerializeAsString();
    }
    if (!same) return errors::New("the gateway's pages of one result have different columns");
  }

  const int64_t take = std::clamp<int64_t>(max_rows, 0, result.rows_size());
  const int64_t width = static_cast<int64_t>(columns.size());
  int64_t per_row = 0;
  for (const column& c : columns) per_row += ElementBytes(c.field->Type());

  // The budget is checked before the page takes any memory: its texts are no larger than the page.
  const int64_t cells = (rows_ + take) * width;
  if (cells > limits_.max_frame_cells) {
    return errors::Errorf("the result is too large for one frame: {} rows of {} columns pass the limit of {} cells",
                          rows_ + take, width, limits_.max_frame_cells);
  }
  const int64_t bytes = bytes_ + take * per_row + static_cast<int64_t>(wire_bytes);
  if (bytes > limits_.max_frame_bytes) {
    return errors::Errorf(
        "the result is too large for one frame: its {} rows take about {} bytes, more than the "
        "limit of {} bytes",
        rows_ + take, bytes, limits_.max_frame_bytes);
  }

  // Every field gets room for the page's rows at once; the cells are then converted column by
  // column over blocks of rows, so that a block's cells stay in cache while each column's converter
  // runs down it.
  const size_t n = static_cast<size_t>(take);
  for (column& c : columns) c.field->Grow(take);
  std::vector<CellNotice> cells_of_page;
  for (size_t begin = 0; begin < n; begin += kRowBlock) {
    const size_t end = std::min(n, begin + kRowBlock);
    for (size_t k = 0; k < columns.size(); ++k) {
      column& c = columns[k];
      c.kind->cells(c, static_cast<int>(k), result, begin, end, cells_of_page);
    }
  }
  for (size_t r = 0; r < n; ++r) {
    if (result.rows(static_cast<int>(r)).values_size() < width) ++short_rows_;
  }
  // Columns were converted one after another; the notices read row by row, page after page.
  std::stable_sort(cells_of_page.begin(), cells_of_page.end(), [](const CellNotice& a, const CellNotice& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  for (CellNotice& c : cells_of_page) {
    c.row += static_cast<size_t>(rows_);
    cells_.push_back(std::move(c));
  }

  if (first) {
    has_result_ = true;
    columns_ = std::move(columns);
    fields_ = std::move(fields);
  } else {
    for (size_t k = 0; k < columns.size(); ++k) fields_[k]->AppendMoved(*columns[k].field);
  }
  rows_ += take;
  bytes_ = bytes;
  return {};
}

void FrameBuilder::Reserve(int64_t rows) {
  if (!has_result_ || fields_.empty()) return;
  int64_t per_row = 0;
  for (const column& c : columns_) per_row += ElementBytes(c.field->Type());
  const int64_t width = static_cast<int64_t>(fields_.size());
  rows = std::min({rows, limits_.max_frame_cells / width, limits_.max_frame_bytes / std::max<int64_t>(per_row, 1)});
  try {
    for (const auto& f : fields_) f->vector()->Grow(rows - static_cast<int64_t>(f->Len()));
  } catch (const std::bad_alloc&) {
    // Where address space is counted strictly, the room is not granted up front; the columns
    // then grow as the pages come, as without a reservation.
  }
}

void FrameBuilder::AddNotice(std::string text) { notes_.push_back(std::move(text)); }

errors::Result<std::shared_ptr<data::Frame>> FrameBuilder::Finish(std::string_view raw_cql,
                                                                  const models::FormatValue& format,
                                                                  std::string_view executed_cql) {
  if (!has_result_) return data::NewFrame(std::string(kFrameName));
  auto frame = data::NewFrame(std::string(kFrameName), std::move(fields_));

  auto meta = std::make_shared<data::FrameMeta>();
  meta->ExecutedQueryString = std::string(executed_cql);
  meta->PreferredVisualization = std::string(data::VisTypeGraph);
  meta->Notices.reserve(notes_.size() + cells_.size() + 1);
  for (std::string& note : notes_) meta->Notices.push_back(Warning(std::move(note)));
  for (const CellNotice& n : cells_) meta->Notices.push_back(Warning(n.error.Message()));
  if (short_rows_ > 0) {
    meta->Notices.push_back(Warning(
        short_rows_ == 1
            ? std::string("1 result row has fewer values than the result has columns; its missing values are null")
            : fmt::format("{} result rows have fewer values than the result has columns; their missing values are null",
                          short_rows_)));
  }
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

errors::Result<std::shared_ptr<data::Frame>> Frame(const stargate::Response& response, std::string_view raw_cql,
                                                   const models::FormatValue& format, std::string_view executed_cql) {
  models::QueryLimits unbounded;
  unbounded.max_frame_cells = INT64_MAX;
  unbounded.max_frame_bytes = INT64_MAX;
  FrameBuilder builder(unbounded);
  if (errors::Error err = builder.AddPage(response, INT64_MAX, 0)) return err;
  return builder.Finish(raw_cql, format, executed_cql);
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

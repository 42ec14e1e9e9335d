// The framer: turns the gateway's answer to one query into the query's frame "response": one typed
// field per result column, a warning notice per cell that could not be taken as it is, the
// executed statement and the preferred visualisation in the metadata, and, for time-series
// queries with a long result, the wide time series. A FrameBuilder takes the answer page by page
// as it arrives; Frame converts a single answer. One builder belongs to one query's thread; the
// functions are stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meridaldb/models/query_limits.h"
#include "meridaldb/models/query_model.h"
#include "meridaldb/plugin/column.h"
#include "sdk/data/frame.h"
#include "sdk/errors/result.h"
#include "stargate/query.pb.h"

namespace vontra::meridaldb::plugin {

class FrameBuilder {
 public:
  explicit FrameBuilder(const models::QueryLimits& limits = {}) : limits_(limits) {}

  // Converts the first `max_rows` rows of one page into the frame. `wire_bytes` is the page's size as it came, which
  // bounds the texts it adds. A page without a result set adds nothing. Fails, adding nothing, when the frame would
  // pass its budget or when the page's columns differ from the first page's.
  sdk::errors::Error AddPage(const stargate::Response& page, int64_t max_rows, size_t wire_bytes);

  // Makes room in every column for `rows` rows in all, or for as many as the frame budget allows
  // when that is fewer: a paged result's columns then never move while they grow. Large blocks are
  // mapped on their own and untouched until written, so room that no row fills costs no memory.
  // Does nothing before the first page with a result set.
  void Reserve(int64_t rows);

  // Rows held so far.
  int64_t rows() const { return rows_; }
  // The frame's size so far, as estimated for its budget.
  int64_t bytes() const { return bytes_; }

  // Adds a warning notice after the cell notices (the note of a result cut short).
  void AddNotice(std::string text);

  // The frame: metadata, notices, and for a long time series the sorted, wide reshaping, done once
  // over all pages. `raw_cql` is the statement as the user wrote it (it decides whether a time
  // series is sorted first), `format` the query's format value before it is resolved,
  // `executed_cql` the statement after macro expansion. Fails only when the reshaping does. The
  // builder is spent afterwards.
  sdk::errors::Result<std::shared_ptr<sdk::data::Frame>> Finish(std::string_view raw_cql,
                                                                const models::FormatValue& format,
                                                                std::string_view executed_cql);

 private:
  models::QueryLimits limits_;
  bool has_result_ = false;
  std::vector<column> columns_;  // the first page's; their fields are the frame's
  std::vector<std::shared_ptr<sdk::data::Field>> fields_;
  int64_t fixed_bytes_per_row_ = 0;
  int64_t rows_ = 0;
  int64_t bytes_ = 0;  // the frame's size as estimated before each page
  int64_t short_rows_ = 0;
  std::vector<CellNotice> cells_;
  std::vector<std::string> notes_;
};

// Converts a single answer that holds the whole result; no row cap and no frame budget apply.
sdk::errors::Result<std::shared_ptr<sdk::data::Frame>> Frame(const stargate::Response& response,
                                                             std::string_view raw_cql,
                                                             const models::FormatValue& format,
                                                             std::string_view executed_cql);

// Whether a time series from this statement is sorted by time before it is reshaped: only when the
// statement does not order its rows itself ("order by", in any letter case).
bool shouldSort(std::string_view raw_cql);

// Sorts the frame's rows by its field named exactly "time", or else by its first time field; a
// frame with neither is left as it is.
void sortByTime(sdk::data::Frame& frame);

}  // namespace vontra::meridaldb::plugin

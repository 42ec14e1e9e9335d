// Query: one SQL-like statement together with everything its macros may read (time range,
// interval, table and column names). A plain value; copy it freely, share it read-only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sdk/backend/records/query_data.h"
#include "sdk/backend/sqlutil/format_query_option.h"
#include "sdk/data/reshape/long_to_wide.h"

namespace vontra::sdk::data::sqlutil {

struct Query {
  std::string RawSQL;
  FormatQueryOption Format{};
  std::optional<std::string> ConnectionArgs;  // raw JSON, read by no macro
  std::string RefID;
  std::chrono::nanoseconds Interval{0};
  backend::TimeRange TimeRange;
  std::int64_t MaxDataPoints = 0;
  std::shared_ptr<const data::FillMissing> FillMissing;
  std::string Schema;
  std::string Table;   // what $__table expands to
  std::string Column;  // what $__column expands to
};

}  // namespace vontra::sdk::data::sqlutil

// QueryModel: one data query as the user wrote it (the CQL statement and the requested result
// shape), built from the query's JSON each time the query runs. A plain value owned by the call
// that builds it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "meridaldb/models/json_value.h"
#include "sdk/backend/records/query_data.h"
#include "sdk/backend/sqlutil/format_query_option.h"
#include "sdk/errors/result.h"

namespace vontra::meridaldb::models {

using FormatQueryOption = sdk::data::sqlutil::FormatQueryOption;

// The requested result shape: absent, a JSON value of any kind taken from the query, or a shape
// set by LoadQueryModel.
class FormatValue {
 public:
  enum class State { Absent, Json, Option };

  FormatValue() = default;
  static FormatValue FromJson(JsonValue value);
  static FormatValue FromOption(FormatQueryOption option);

  State state() const { return state_; }
  // The JSON value; null unless the state is Json.
  const JsonValue* json() const { return state_ == State::Json ? &json_ : nullptr; }
  // The shape; empty unless the state is Option.
  std::optional<FormatQueryOption> option() const;

  bool operator==(const FormatValue&) const = default;

 private:
  State state_ = State::Absent;
  JsonValue json_;
  FormatQueryOption option_ = FormatQueryOption::FormatTable;
};

struct QueryModel {
  std::string RawCql;     // "rawSql": the statement before macro expansion
  FormatValue Format;     // "format"
  std::string ActualCql;  // the statement after macro expansion; never read from JSON
};

// Builds the model of one query from its JSON. Statements containing "as time" ask for a time
// series and those containing "as log_time" for logs, whatever the JSON says.
sdk::errors::Result<QueryModel> LoadQueryModel(const sdk::backend::DataQuery& query);

// The shape a format value asks for: "time_series" and "logs" (in any letter case) and stored
// shapes are taken; anything else, absence included, is a table.
FormatQueryOption getFormat(const FormatValue& format);

}  // namespace vontra::meridaldb::models

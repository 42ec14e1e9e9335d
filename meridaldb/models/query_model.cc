/*
 * Turns a query's JSON into its statement and a format, and later resolves that format to one of
 * the known options. The format is held either as the raw JSON value or as an option already
 * chosen. Loading starts from the JSON member and lets column aliases in the statement replace it;
 * getFormat then interprets whichever form was kept.
 */
#include "meridaldb/models/query_model.h"

#include <array>

#include "meridaldb/models/json_members.h"
#include "meridaldb/models/text_fold.h"

namespace vontra::meridaldb::models {

namespace errors = sdk::errors;

FormatValue FormatValue::FromJson(JsonValue value) {
  FormatValue f;
  f.state_ = State::Json;
  f.json_ = std::move(value);
  return f;
}

FormatValue FormatValue::FromOption(FormatQueryOption option) {
  FormatValue f;
  f.state_ = State::Option;
  f.option_ = option;
  return f;
}

std::optional<FormatQueryOption> FormatValue::option() const {
  if (state_ != State::Option) return std::nullopt;
  return option_;
}

errors::Result<QueryModel> LoadQueryModel(const sdk::backend::DataQuery& query) {
  QueryModel model;
  std::optional<JsonValue> format;
  const std::array members = {
      JsonMember::Text("rawSql", &model.RawCql),
      JsonMember::Any("format", &format),
  };
  if (errors::Error err = DecodeJsonObject(query.JSON, members)) return err;

  // Both a missing format and an explicit null leave the optional empty, and so mean a table.
  model.Format =
      format ? FormatValue::FromJson(std::move(*format)) : FormatValue::FromOption(FormatQueryOption::FormatTable);
  // The aliases name the time column of the result; they decide the shape over the JSON.
  const std::string lower = ToLower(model.RawCql);
  // The search runs on lower-cased text, so "AS Time" matches as well.
  if (lower.find("as time") != std::string::npos) {
    model.Format = FormatValue::FromOption(FormatQueryOption::FormatTimeSeries);
  }
  // Tested second, so logs win when a statement has both aliases.
  if (lower.find("as log_time") != std::string::npos) {
    model.Format = FormatValue::FromOption(FormatQueryOption::FormatLogs);
  }
  return model;
}

FormatQueryOption getFormat(const FormatValue& format) {
  switch (format.state()) {
    case FormatValue::State::Absent:
      return FormatQueryOption::FormatTable;
    case FormatValue::State::Option:
      return *format.option();
    case FormatValue::State::Json:
      break;
  }
  const JsonValue& value = *format.json();
  // Only strings are compared, without regard to case: "LOGS" gives logs, while the number 1 or an
  // unknown word falls through to a table.
  if (value.kind == JsonKind::String) {
    if (EqualFold(value.text, "time_series")) return FormatQueryOption::FormatTimeSeries;
    if (EqualFold(value.text, "logs")) return FormatQueryOption::FormatLogs;
  }
  return FormatQueryOption::FormatTable;
}

}  // namespace vontra::meridaldb::models

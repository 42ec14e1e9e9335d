// A reading of an Arrow IPC file as far as a person checking an answer needs it: the markers, the
// footer's schema (frame name, field names, labels and column types) and the values of its record
// batches as text, each part verified before it is read. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/errors/result.h"

namespace vontra::tools::host_simulator {

struct ArrowColumn {
  std::string name;
  std::string labels;              // "host=host-a, dc=x" from the field's "labels" metadata
  std::string type;                // "int64", "utf8", "timestamp[ns]", ...; "?" appended when nullable
  std::vector<std::string> cells;  // the first rows as text, "null" for a null
};

struct ArrowFileSummary {
  std::string frame_name;  // the schema's "name" metadata
  std::string ref_id;      // the schema's "refId" metadata
  std::string meta_json;   // the schema's "meta" metadata: the frame's metadata record
  std::vector<ArrowColumn> columns;
  std::int64_t rows = 0;
  int batches = 0;
};

// Reads the schema, counts the rows and keeps the text of the first `max_rows` rows (all for -1).
sdk::errors::Result<ArrowFileSummary> SummariseArrowFile(std::string_view bytes, std::int64_t max_rows = 0);

// The columns and cells as a bordered text table, in the layout of a frame's StringTable; a last
// row of "..." when rows were left out.
std::string ArrowTableText(const ArrowFileSummary& summary);

}  // namespace vontra::tools::host_simulator

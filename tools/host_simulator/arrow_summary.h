// A reading of an Arrow IPC file as far as a person checking an answer needs it: the markers, the
// footer's schema (frame name, field names and column types) and the rows of its record batches,
// each part verified before it is read. Pure function; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/errors/result.h"

namespace vontra::tools::host_simulator {

struct ArrowFileSummary {
  std::string frame_name;  // the schema's "name" metadata
  std::string ref_id;      // the schema's "refId" metadata
  std::vector<std::string> columns;  // "name: type" (with "?" for a nullable column)
  std::int64_t rows = 0;
  int batches = 0;
};

sdk::errors::Result<ArrowFileSummary> SummariseArrowFile(std::string_view bytes);

}  // namespace vontra::tools::host_simulator

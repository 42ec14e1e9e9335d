// Checks shared by the fuzz targets. Each one stops the run with a message on standard error when
// what it checks does not hold, so that the driver saves the input. Single-threaded, as the
// targets are.
#pragma once

#include <google/protobuf/stubs/logging.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sdk/data/json/json_valid.h"
#include "sdk/json/utf8.h"
#include "tools/host_simulator/arrow_summary.h"

namespace vontra::fuzz {

[[noreturn]] inline void Fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "fuzz check failed: %.*s: %.*s\n", int(what.size()), what.data(), int(detail.size()),
               detail.data());
  std::abort();
}

// Protobuf logs every string that is not UTF-8 while parsing, which mutated inputs do all the time.
inline void SilenceProtobufLogs() {
  static const bool silenced = [] {
    google::protobuf::SetLogHandler(nullptr);
    return true;
  }();
  (void)silenced;
}

inline void CheckUTF8(std::string_view text, std::string_view where) {
  if (sdk::json::ValidUTF8Prefix(text) != text.size()) Fail("a text is not valid UTF-8", where);
}

// The file reads back through the host simulator's reader, every cell valid UTF-8; returns the
// number of columns.
inline size_t CheckArrowReadsBack(std::string_view bytes) {
  auto summary = tools::host_simulator::SummariseArrowFile(bytes, -1);
  if (!summary.ok()) Fail("an Arrow file does not read back", summary.error().Message());
  for (const auto& column : summary->columns) {
    for (const std::string& cell : column.cells) CheckUTF8(cell, column.name);
  }
  return summary->columns.size();
}

inline void CheckJSON(std::string_view json) {
  if (!sdk::data::IsValidJSON(json)) Fail("a JSON text is not well formed", json);
}

}  // namespace vontra::fuzz

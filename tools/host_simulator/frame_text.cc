/*
 * Turns the answers to data queries into text for a person. JSON frames are decoded into a
 * data::Frame and drawn by its StringTable, while frames in the other form are summarised from
 * their bytes and laid out to match. The functions for a whole response sort the answers and hand
 * each one to the per-answer code, which starts with a shared header. A frame that cannot be read
 * becomes a line of the text and the frames after it still appear, whereas DecodeJsonFrames gives
 * up at the first one.
 */
#include "tools/host_simulator/frame_text.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <map>

#include "sdk/data/frame.h"
#include "sdk/data/frame_meta.h"
#include "sdk/data/json/json_frame_reader.h"
#include "tools/host_simulator/arrow_summary.h"

namespace vontra::tools::host_simulator {

namespace errors = sdk::errors;
namespace data = sdk::data;

namespace {

// Writes the metadata lines first and the table last, leaving out each part that is empty. A frame
// of type "x" to be shown as "graph" starts with "  (type x, shown as graph)". When the table
// cannot be drawn, the metadata already written stays and a line with the reason follows it.
void AppendFrame(std::string& out, const data::Frame& frame, const FrameTextOptions& options) {
  if (frame.Meta) {
    const data::FrameMeta& meta = *frame.Meta;
    std::string kind;
    if (!meta.Type.empty()) kind += "type " + meta.Type;
    if (!meta.PreferredVisualization.empty()) {
      // One operand has to be a std::string: two plain literals are pointers and cannot be added.
      kind += (kind.empty() ? "" : ", ") + std::string("shown as ") + meta.PreferredVisualization;
    }
    if (!kind.empty()) out += "  (" + kind + ")\n";
    if (!meta.ExecutedQueryString.empty()) out += "  Executed: " + meta.ExecutedQueryString + "\n";
    for (const auto& notice : meta.Notices) {
      out += fmt::format("  Notice ({}): {}\n", data::String(notice.Severity), notice.Text);
    }
  }
  auto table = frame.StringTable(options.max_fields, options.row_limit);
  if (!table.ok()) {
    out += "  (the frame cannot be drawn: " + table.error().Message() + ")\n";
    return;
  }
  out += *table;
}

// The parts of a frame's metadata record (as JSON) that AppendFrame shows.
void AppendArrowMeta(std::string& out, const std::string& meta_json) {
  if (meta_json.empty()) return;
  // The parser owns the parsed document. `meta` and the string views taken from it point into its
  // buffers, so it has to outlive them, and texts are copied as they are appended.
  simdjson::dom::parser parser;
  simdjson::dom::object meta;
  // The calls pass an error along, so text that is not JSON and JSON that is not an object both
  // end in this branch.
  if (parser.parse(meta_json).get_object().get(meta) != simdjson::SUCCESS) {
    out += "  (metadata that is not a JSON object: " + meta_json + ")\n";
    return;
  }
  std::string_view text;
  std::string kind;
  // A missing key and a value of another type both come back as an error code, so either way the
  // part is left out and the rest is still shown.
  if (meta["type"].get_string().get(text) == simdjson::SUCCESS) kind += "type " + std::string(text);
  if (meta["preferredVisualisationType"].get_string().get(text) == simdjson::SUCCESS) {
    kind += (kind.empty() ? "" : ", ") + std::string("shown as ") + std::string(text);
  }
  if (!kind.empty()) out += "  (" + kind + ")\n";
  if (meta["executedQueryString"].get_string().get(text) == simdjson::SUCCESS) {
    out += "  Executed: " + std::string(text) + "\n";
  }
  simdjson::dom::array notices;
  if (meta["notices"].get_array().get(notices) == simdjson::SUCCESS) {
    for (auto notice : notices) {
      std::string_view severity;
      // A notice without a usable severity is shown as "info"; one without a usable text is
      // dropped altogether.
      if (notice["severity"].get_string().get(severity) != simdjson::SUCCESS) severity = "info";
      if (notice["text"].get_string().get(text) == simdjson::SUCCESS) {
        out += fmt::format("  Notice ({}): {}\n", severity, text);
      }
    }
  }
}

}  // namespace

// All or nothing: the first frame that does not read back returns an error carrying its index, and
// the frames decoded before it are discarded.
errors::Result<data::Frames> DecodeJsonFrames(const pluginv2::DataResponse& response) {
  if (response.format() != pluginv2::JSON) return errors::New("the frames are not in JSON form");
  data::Frames frames;
  data::FrameJSONReader reader;
  for (int i = 0; i < response.frames_size(); ++i) {
    auto frame = std::make_shared<data::Frame>();
    if (auto err = reader.ReadFrame(response.frames(i), *frame)) {
      return errors::Wrapf(err, "frame {}: {}", i, err);
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

namespace {

// The status line of one answer, and its error and error source when it failed.
std::string ResponseHeader(const std::string& ref_id, const pluginv2::DataResponse& response) {
  // One JSON frame for A gives "Query A: status 200, 1 frame (JSON)"; zero or several say
  // "frames". Each format other than JSON is labelled Arrow, the same split that DataResponseText
  // and FrameRows make.
  std::string out =
      fmt::format("Query {}: status {}, {} frame{} ({})\n", ref_id, response.status(), response.frames_size(),
                  response.frames_size() == 1 ? "" : "s", response.format() == pluginv2::JSON ? "JSON" : "Arrow");
  if (!response.error().empty()) {
    out += "  Error: " + response.error() + "\n";
  }
  if (!response.errorsource().empty()) out += "  Error source: " + response.errorsource() + "\n";
  return out;
}

// The rows of frame `i`, read from either encoding.
errors::Result<std::int64_t> FrameRows(const pluginv2::DataResponse& response, int i) {
  // Only the row count of the summary is used here, never its cells.
  if (response.format() != pluginv2::JSON) {
    auto summary = SummariseArrowFile(response.frames(i), 0);
    if (!summary.ok()) return summary.error();
    return summary->rows;
  }
  // JSON has to be decoded in full to be counted. The frame is local, so it is freed before the
  // caller reads the next one.
  data::FrameJSONReader reader;
  data::Frame frame;
  if (auto err = reader.ReadFrame(response.frames(i), frame)) return err;
  return static_cast<std::int64_t>(frame.Rows());
}

}  // namespace

// The format belongs to the whole answer, so one check picks the path for all its frames. In both
// loops an unreadable frame adds its index and the reason, then the loop goes on.
std::string DataResponseText(const std::string& ref_id, const pluginv2::DataResponse& response,
                             const FrameTextOptions& options) {
  const bool json = response.format() == pluginv2::JSON;
  std::string out = ResponseHeader(ref_id, response);
  if (!json) {
    for (int i = 0; i < response.frames_size(); ++i) {
      const std::string& bytes = response.frames(i);
      auto summary = SummariseArrowFile(bytes, options.row_limit);
      if (!summary.ok()) {
        out += fmt::format("  Frame {}: {} bytes, {}\n", i, bytes.size(), summary.error().Message());
        continue;
      }
      // As StringTable does: with more rows than the limit, one row fewer and a row of "...".
      if (options.row_limit > 0 && summary->rows > options.row_limit) {
        // With a limit of 12 and 40 rows each column keeps 11 cells; with exactly 12 rows nothing
        // is cut. `summary->rows` stays 40, so the Dimensions line below still gives the true
        // size. The check for a positive limit matters, because a limit of 0 would turn -1 into a
        // huge size.
        for (auto& column : summary->columns) column.cells.resize(static_cast<std::size_t>(options.row_limit - 1));
      }
      out += fmt::format("  Arrow IPC file of {} bytes, {} record batch{}\n", bytes.size(), summary->batches,
                         summary->batches == 1 ? "" : "es");
      AppendArrowMeta(out, summary->meta_json);
      out += fmt::format("Name: {}\nDimensions: {} Fields by {} Rows\n", summary->frame_name, summary->columns.size(),
                         summary->rows);
      out += ArrowTableText(*summary);
    }
    return out;
  }
  data::FrameJSONReader reader;
  for (int i = 0; i < response.frames_size(); ++i) {
    data::Frame frame;
    if (auto err = reader.ReadFrame(response.frames(i), frame)) {
      out += fmt::format("  Frame {} does not read back: {}\n", i, err.Message());
      continue;
    }
    AppendFrame(out, frame, options);
  }
  return out;
}

std::string QueryDataResponseText(const pluginv2::QueryDataResponse& response, const FrameTextOptions& options) {
  // A protobuf map has no defined order, so the same answer could print differently from run to
  // run. The copy into a std::map orders it by reference ID, compared as text: "A10" comes before
  // "A2". It copies the frames' bytes too.
  const std::map<std::string, pluginv2::DataResponse> sorted(response.responses().begin(), response.responses().end());
  std::string out;
  for (const auto& [ref_id, r] : sorted) out += DataResponseText(ref_id, r, options);
  if (sorted.empty()) out = "No responses\n";
  return out;
}

std::string QueryDataCountsText(const pluginv2::QueryDataResponse& response, std::int64_t page_size) {
  const std::map<std::string, pluginv2::DataResponse> sorted(response.responses().begin(), response.responses().end());
  std::string out;
  for (const auto& [ref_id, r] : sorted) {
    out += ResponseHeader(ref_id, r);
    for (int i = 0; i < r.frames_size(); ++i) {
      auto rows = FrameRows(r, i);
      if (!rows.ok()) {
        out += fmt::format("  Frame {} does not read back: {}\n", i, rows.error().Message());
        continue;
      }
      // The gateway answers pages of page_size rows until the result is complete.
      const std::int64_t pages = page_size > 0 ? std::max<std::int64_t>(1, (*rows + page_size - 1) / page_size) : 1;
      // The page count rounds up: 2500 rows at 1000 a page are (2500 + 999) / 1000 = 3 pages. No
      // rows would give 0, which is raised to 1, since even an empty result takes one page. A page
      // size of 0 or less skips the division and counts as one page.
      out += fmt::format("  Frame {}: {} rows, read in {} gateway page{} of {} rows (pageSize)\n", i, *rows, pages,
                         pages == 1 ? "" : "s", page_size);
    }
  }
  if (sorted.empty()) out = "No responses\n";
  return out;
}

}  // namespace vontra::tools::host_simulator

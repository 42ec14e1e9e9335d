#include "tools/host_simulator/frame_text.h"

#include <fmt/format.h>

#include <map>

#include "sdk/data/frame.h"
#include "sdk/data/frame_meta.h"
#include "sdk/data/json_frame_reader.h"
#include "tools/host_simulator/arrow_summary.h"

namespace vontra::tools::host_simulator {

namespace errors = sdk::errors;
namespace data = sdk::data;

namespace {

void AppendFrame(std::string& out, const data::Frame& frame, const FrameTextOptions& options) {
  if (frame.Meta) {
    const data::FrameMeta& meta = *frame.Meta;
    std::string kind;
    if (!meta.Type.empty()) kind += "type " + meta.Type;
    if (!meta.PreferredVisualization.empty()) {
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

}  // namespace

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

std::string DataResponseText(const std::string& ref_id, const pluginv2::DataResponse& response,
                             const FrameTextOptions& options) {
  const bool json = response.format() == pluginv2::JSON;
  std::string out = fmt::format("Query {}: status {}, {} frame{} ({})\n", ref_id, response.status(),
                                response.frames_size(), response.frames_size() == 1 ? "" : "s",
                                json ? "JSON" : "Arrow");
  if (!response.error().empty()) {
    out += "  Error: " + response.error() + "\n";
  }
  if (!response.errorsource().empty()) out += "  Error source: " + response.errorsource() + "\n";
  if (!json) {
    for (int i = 0; i < response.frames_size(); ++i) {
      const std::string& bytes = response.frames(i);
      auto summary = SummariseArrowFile(bytes);
      if (!summary.ok()) {
        out += fmt::format("  Frame {}: {} bytes, {}\n", i, bytes.size(), summary.error().Message());
        continue;
      }
      out += fmt::format("  Frame {}: Arrow IPC file of {} bytes, frame \"{}\", {} row{} in {} batch{}\n", i,
                         bytes.size(), summary->frame_name, summary->rows, summary->rows == 1 ? "" : "s",
                         summary->batches, summary->batches == 1 ? "" : "es");
      for (const auto& column : summary->columns) out += "    " + column + "\n";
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
  const std::map<std::string, pluginv2::DataResponse> sorted(response.responses().begin(),
                                                             response.responses().end());
  std::string out;
  for (const auto& [ref_id, r] : sorted) out += DataResponseText(ref_id, r, options);
  if (sorted.empty()) out = "No responses\n";
  return out;
}

}  // namespace vontra::tools::host_simulator

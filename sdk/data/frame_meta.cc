/*
 * Turns a frame's metadata, with its notices and statistics, into JSON and back. Writing passes
 * one JSONBuilder down through the nested WriteJSON calls, and ToJSON checks it for errors at the
 * end. Reading matches keys without regard to ASCII case, stores into the members in place and
 * passes over unknown keys without an error. A key that is absent leaves its member unchanged, so
 * reading into a used object merges.
 */
#include "sdk/data/frame_meta.h"

#include "sdk/data/frame.h"
#include "sdk/data/record_json.h"
#include "sdk/text/ascii_fold.h"

namespace vontra::sdk::data {

using recordjson::ForEachElement;
using recordjson::ForEachMember;
using recordjson::IsNull;
using recordjson::ReadString;
using simdjson::ondemand::value;
using text::EqualFoldAscii;

std::string_view String(NoticeSeverity s) {
  switch (s) {
    case NoticeSeverityInfo:
      return "info";
    case NoticeSeverityWarning:
      return "warning";
    case NoticeSeverityError:
      return "error";
  }
  return "";
}

// Exact and case-sensitive, unlike the key matching: "Warning" is an error, and so is the empty
// word that String gives for a value outside the three.
errors::Result<NoticeSeverity> ParseNoticeSeverity(std::string_view word) {
  if (word == "info") return NoticeSeverityInfo;
  if (word == "warning") return NoticeSeverityWarning;
  if (word == "error") return NoticeSeverityError;
  return errors::Errorf("unrecognized notice severity {}", word);
}

std::string_view String(InspectType t) {
  switch (t) {
    case InspectTypeNone:
      return "";
    case InspectTypeMeta:
      return "meta";
    case InspectTypeError:
      return "error";
    case InspectTypeData:
      return "data";
    case InspectTypeStats:
      return "stats";
  }
  return "";
}

void Notice::WriteJSON(JSONBuilder& w) const {
  w.BeginObject();
  w.Key("severity");
  w.String(String(Severity));
  w.Key("text");
  w.String(Text);
  if (!Link.empty()) {
    w.Key("link");
    w.String(Link);
  }
  if (Inspect != 0) {
    w.Key("inspect");
    w.Int(Inspect);
  }
  w.EndObject();
}

errors::Error Notice::ReadJSON(value v) {
  return ForEachMember(v, "notice", [&](std::string_view key, value& item) -> errors::Error {
    if (EqualFoldAscii(key, "severity")) {
      if (IsNull(item)) return {};
      std::string word;
      if (auto err = ReadString(item, word, "notice severity")) return err;
      auto s = ParseNoticeSeverity(word);
      if (!s.ok()) return s.error();
      Severity = *s;
      return {};
    }
    if (EqualFoldAscii(key, "text")) return ReadString(item, Text, "notice text");
    if (EqualFoldAscii(key, "link")) return ReadString(item, Link, "notice link");
    if (EqualFoldAscii(key, "inspect")) {
      // Starts from the present value, so that Inspect keeps it if the read succeeds without
      // storing a number. Numbers beyond the known tabs are accepted: 7 is kept and written back
      // as 7.
      int64_t n = Inspect;
      if (auto err = recordjson::ReadInt64(item, n, "notice inspect")) return err;
      Inspect = static_cast<InspectType>(n);
      return {};
    }
    return {};
  });
}

void QueryStat::WriteJSON(JSONBuilder& w) const {
  w.BeginObject();
  WriteMembers(w);
  w.Key("value");
  w.Float64(Value);
  w.EndObject();
}

errors::Error QueryStat::ReadJSON(value v) {
  return ForEachMember(v, "query stat", [&](std::string_view key, value& item) -> errors::Error {
    // The inherited config gets the first look at the key; false means that the key is not one of
    // its own, and then "value" is tried.
    errors::Result<bool> matched = ReadMember(key, item);
    if (!matched.ok()) return matched.error();
    if (!*matched && EqualFoldAscii(key, "value")) return recordjson::ReadDouble(item, Value, "stat value");
    return {};
  });
}

void FrameMeta::WriteJSON(JSONBuilder& w) const {
  // Leaves out empty texts, so an empty member and an absent one look the same in the JSON; a
  // fresh FrameMeta reads back as empty either way.
  auto str = [&](std::string_view key, const std::string& s) {
    if (s.empty()) return;
    w.Key(key);
    w.String(s);
  };
  w.BeginObject();
  str("type", Type);
  w.Key("typeVersion");
  w.BeginArray();
  w.Uint(TypeVersion.Major);
  w.Uint(TypeVersion.Minor);
  w.EndArray();
  str("path", Path);
  str("pathSeparator", PathSeparator);
  if (Custom) {
    w.Key("custom");
    Custom->WriteJSON(w);
  }
  if (!Stats.empty()) {
    w.Key("stats");
    w.BeginArray();
    for (const auto& s : Stats) s.WriteJSON(w);
    w.EndArray();
  }
  if (!Notices.empty()) {
    w.Key("notices");
    w.BeginArray();
    for (const auto& n : Notices) n.WriteJSON(w);
    w.EndArray();
  }
  str("channel", Channel);
  str("preferredVisualisationType", PreferredVisualization);
  str("preferredVisualisationPluginId", PreferredVisualizationPluginID);
  str("executedQueryString", ExecutedQueryString);
  str("dataTopic", DataTopic);
  if (!UniqueRowIDFields.empty()) {
    w.Key("uniqueRowIdFields");
    w.BeginArray();
    for (int64_t i : UniqueRowIDFields) w.Int(i);
    w.EndArray();
  }
  w.EndObject();
}

errors::Result<std::string> FrameMeta::ToJSON(const JSONStyle& style) const {
  std::string out;
  JSONBuilder w(out, style);
  WriteJSON(w);
  // WriteJSON returns nothing, so a failure in any nested writer surfaces here; the partial text
  // is then discarded.
  if (auto err = w.error()) return err;
  return out;
}

errors::Error FrameMeta::ReadJSON(value v) {
  return ForEachMember(v, "frame meta", [&](std::string_view key, value& item) -> errors::Error {
    if (EqualFoldAscii(key, "type")) return ReadString(item, Type, "meta type");
    if (EqualFoldAscii(key, "typeVersion")) {
      size_t k = 0;
      // Position decides the meaning: [1,2] gives Major 1 and Minor 2. With [3] Minor stays as it
      // was, and in [1,2,9] the 9 must still be a number in range but is then dropped.
      return ForEachElement(item, "meta typeVersion", [&](value& n) -> errors::Error {
        uint64_t x = 0;
        if (auto err = recordjson::ReadUint64(n, x, "meta typeVersion")) return err;
        // Checked before the casts below, which would turn 4294967296 into 0.
        if (x > 0xFFFFFFFFu) return errors::Errorf("cannot read meta typeVersion: {} is too large", x);
        if (k == 0) TypeVersion.Major = static_cast<uint32_t>(x);
        if (k == 1) TypeVersion.Minor = static_cast<uint32_t>(x);
        ++k;
        return {};
      });
    }
    if (EqualFoldAscii(key, "path")) return ReadString(item, Path, "meta path");
    if (EqualFoldAscii(key, "pathSeparator")) return ReadString(item, PathSeparator, "meta pathSeparator");
    if (EqualFoldAscii(key, "custom")) {
      if (IsNull(item)) {
        Custom.reset();
        return {};
      }
      // Custom is replaced after the read has succeeded, so a failed read leaves the former value.
      auto any = AnyJSON::Read(item);
      if (!any.ok()) return any.error();
      Custom = std::move(*any);
      return {};
    }
    if (EqualFoldAscii(key, "stats")) {
      // Starts the list over, so that the entries read replace earlier ones instead of adding to
      // them. If an element fails, those read before it stay.
      Stats.clear();
      return ForEachElement(item, "meta stats", [&](value& e) -> errors::Error {
        QueryStat s;
        if (auto err = s.ReadJSON(e)) return err;
        Stats.push_back(std::move(s));
        return {};
      });
    }
    if (EqualFoldAscii(key, "notices")) {
      Notices.clear();
      return ForEachElement(item, "meta notices", [&](value& e) -> errors::Error {
        Notice n;
        if (auto err = n.ReadJSON(e)) return err;
        Notices.push_back(std::move(n));
        return {};
      });
    }
    if (EqualFoldAscii(key, "channel")) return ReadString(item, Channel, "meta channel");
    if (EqualFoldAscii(key, "preferredVisualisationType")) {
      return ReadString(item, PreferredVisualization, "meta preferredVisualisationType");
    }
    if (EqualFoldAscii(key, "preferredVisualisationPluginId")) {
      return ReadString(item, PreferredVisualizationPluginID, "meta preferredVisualisationPluginId");
    }
    if (EqualFoldAscii(key, "executedQueryString"))
      return ReadString(item, ExecutedQueryString, "meta executedQueryString");
    if (EqualFoldAscii(key, "dataTopic")) return ReadString(item, DataTopic, "meta dataTopic");
    if (EqualFoldAscii(key, "uniqueRowIdFields")) {
      // The indices are stored as they come, negative ones included; the number of fields is not
      // known here to check against.
      UniqueRowIDFields.clear();
      return ForEachElement(item, "meta uniqueRowIdFields", [&](value& e) -> errors::Error {
        int64_t i = 0;
        if (auto err = recordjson::ReadInt64(e, i, "meta uniqueRowIdFields")) return err;
        UniqueRowIDFields.push_back(i);
        return {};
      });
    }
    return {};
  });
}

// Reads into a fresh object, so absent keys give defaults, and an error returns no half-filled
// FrameMeta, as a direct ReadJSON call can leave behind.
errors::Result<FrameMeta> FrameMeta::Parse(std::string_view text) {
  FrameMeta m;
  if (auto err = recordjson::ParseDocument(text, "frame meta", [&](value& root) { return m.ReadJSON(root); })) {
    return err;
  }
  return m;
}

void Frame::AppendNotices(std::vector<Notice> notices) {
  // Meta is shared by pointer: frames that hold the same FrameMeta see the new notices too. An
  // empty list still creates a missing Meta.
  if (!Meta) Meta = std::make_shared<FrameMeta>();
  for (auto& n : notices) Meta->Notices.push_back(std::move(n));
}

std::pair<FrameType, FrameTypeVersion> Frame::TypeInfo() const {
  if (!Meta) return {FrameType(), FrameTypeVersion()};
  return {Meta->Type, Meta->TypeVersion};
}

}  // namespace vontra::sdk::data

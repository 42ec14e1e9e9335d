/*
 * Converts a field's display settings between the in-memory records and JSON. Writing walks a
 * record in a fixed order and hands members to a JSONBuilder, leaving out most members that are
 * empty, absent or zero. Reading goes from Parse through ReadJSON to ReadMember, which picks a
 * reader by key and passes errors back up through the same calls. Readers set just the members
 * they meet, so what a record holds beforehand decides what a missing member means. Value mappings
 * take two passes, since the shape of their options depends on a sibling member.
 */
#include "sdk/data/field_config.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "sdk/data/record_json.h"
#include "sdk/text/ascii_fold.h"

namespace vontra::sdk::data {

using recordjson::ForEachElement;
using recordjson::ForEachMember;
using recordjson::IsNull;
using recordjson::ReadError;
using recordjson::ReadString;
using simdjson::ondemand::value;
using text::EqualFoldAscii;

namespace {

// What null stands for where a number must be given: ParseConfFloat64 returns it for null, and
// Threshold::ReadJSON starts from it.
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// An empty string and a missing member are the same thing here: the key is dropped on writing, and
// a newly made record that never meets the key keeps its empty string.
void StringMember(JSONBuilder& w, std::string_view key, const std::string& s) {
  if (s.empty()) return;
  w.Key(key);
  w.String(s);
}

// With always set, an empty list is written as [] instead of being dropped. The enum's text list
// relies on this.
void StringsMember(JSONBuilder& w, std::string_view key, const std::vector<std::string>& list, bool always) {
  if (list.empty() && !always) return;
  w.Key(key);
  w.BeginArray();
  for (const auto& s : list) w.String(s);
  w.EndArray();
}

// An empty map writes nothing, not even {}. Keys come out in std::map order, so equal maps give
// the same member order however they were filled.
void AnyMapMember(JSONBuilder& w, std::string_view key, const std::map<std::string, AnyJSON>& map) {
  if (map.empty()) return;
  w.Key(key);
  w.BeginObject();
  for (const auto& [k, v] : map) {
    w.Key(k);
    v.WriteJSON(w);
  }
  w.EndObject();
}

// An optional ConfFloat64 member: null leaves it absent, any other token is parsed as a number.
errors::Error ReadOptionalConfFloat(value& v, std::optional<double>& out, std::string_view what) {
  // This test has to come before ParseConfFloat64, which would turn null into -Infinity. With it,
  // "min": null means no minimum, while a threshold value of null means -Infinity.
  if (IsNull(v)) {
    out.reset();
    return {};
  }
  auto raw = recordjson::RawText(v);
  if (!raw.ok()) return raw.error();
  auto x = ParseConfFloat64(*raw);
  if (!x.ok()) return x.error();
  out = *x;
  return {};
}

// Adds to out without clearing it. Entries already there stay unless the JSON names them again,
// and for a repeated key the last value wins. The key is copied because the map needs a string of
// its own.
errors::Error ReadAnyMap(value& v, std::map<std::string, AnyJSON>& out, std::string_view what) {
  return ForEachMember(v, what, [&](std::string_view key, value& item) -> errors::Error {
    std::string k(key);
    auto any = AnyJSON::Read(item);
    if (!any.ok()) return any.error();
    out[std::move(k)] = std::move(*any);
    return {};
  });
}

// A JSON null ends up as an absent optional, not as a present AnyJSON holding null. On an error
// out keeps its old value.
errors::Error ReadOptionalAny(value& v, std::optional<AnyJSON>& out) {
  if (IsNull(v)) {
    out.reset();
    return {};
  }
  auto any = AnyJSON::Read(v);
  if (!any.ok()) return any.error();
  out = std::move(*any);
  return {};
}

// The braces are written even when each member is left out, so a default result becomes {} and can
// still stand as the value of a "result" key or a mapped text.
void WriteResult(JSONBuilder& w, const ValueMappingResult& r) {
  w.BeginObject();
  StringMember(w, "text", r.Text);
  StringMember(w, "color", r.Color);
  if (r.Index != 0) {
    w.Key("index");
    w.Int(r.Index);
  }
  w.EndObject();
}

// Sets just the members found and skips unknown keys, so the rest of r stays as the caller passed
// it.
errors::Error ReadResult(value& v, ValueMappingResult& r) {
  return ForEachMember(v, "mapping result", [&](std::string_view key, value& item) -> errors::Error {
    if (EqualFoldAscii(key, "text")) return ReadString(item, r.Text, "mapping text");
    if (EqualFoldAscii(key, "color")) return ReadString(item, r.Color, "mapping color");
    if (EqualFoldAscii(key, "index")) return recordjson::ReadInt64(item, r.Index, "mapping index");
    return {};
  });
}

// The three overloads of this name are picked by mapper type from the generic lambda in
// ValueMappings::ReadJSON; a new mapper kind needs its own overload. For this kind the option keys
// are themselves the texts to match, so they are taken exactly as written and none is skipped as
// unknown.
errors::Error ReadMappingOptions(value& v, ValueMapper& m) {
  return ForEachMember(v, "value mapping", [&](std::string_view key, value& item) -> errors::Error {
    std::string k(key);
    // A new result for each key: if a text appears twice, the second result replaces the first as
    // a whole and does not mix with its members.
    ValueMappingResult r;
    if (auto err = ReadResult(item, r)) return err;
    m.Values[std::move(k)] = std::move(r);
    return {};
  });
}

// Either bound may be missing or null, which leaves that side absent. The order of the two bounds
// is not checked.
errors::Error ReadMappingOptions(value& v, RangeValueMapper& m) {
  return ForEachMember(v, "range mapping", [&](std::string_view key, value& item) -> errors::Error {
    if (EqualFoldAscii(key, "from")) return ReadOptionalConfFloat(item, m.From, "range from");
    if (EqualFoldAscii(key, "to")) return ReadOptionalConfFloat(item, m.To, "range to");
    if (EqualFoldAscii(key, "result")) return ReadResult(item, m.Result);
    return {};
  });
}

// The match word is stored as read, without a check against the known special values.
errors::Error ReadMappingOptions(value& v, SpecialValueMapper& m) {
  return ForEachMember(v, "special mapping", [&](std::string_view key, value& item) -> errors::Error {
    if (EqualFoldAscii(key, "match")) return ReadString(item, m.Match, "special match");
    if (EqualFoldAscii(key, "result")) return ReadResult(item, m.Result);
    return {};
  });
}

void WriteTimeRange(JSONBuilder& w, const TimeRange& r) {
  w.BeginObject();
  w.Key("from");
  w.String(FormatRFC3339Nano(r.From));
  w.Key("to");
  w.String(FormatRFC3339Nano(r.To));
  w.EndObject();
}

// Null leaves out untouched, so the caller's starting value stands. Otherwise the text must parse
// as an RFC 3339 time, and out is assigned only once it has.
errors::Error ReadTime(value& v, Time& out, std::string_view what) {
  if (IsNull(v)) return {};
  std::string text;
  if (auto err = ReadString(v, text, what)) return err;
  auto t = ParseRFC3339(text);
  if (!t.ok()) return t.error();
  out = *t;
  return {};
}

void WriteInternal(JSONBuilder& w, const InternalDataLink& l) {
  w.BeginObject();
  // A query that is present but holds JSON null is left out, the same as an absent one. The panels
  // state below is tested for presence only.
  if (l.Query && !l.Query->IsNull()) {
    w.Key("query");
    l.Query->WriteJSON(w);
  }
  StringMember(w, "datasourceUid", l.DatasourceUID);
  StringMember(w, "datasourceName", l.DatasourceName);
  if (l.ExplorePanelsState) {
    w.Key("panelsState");
    l.ExplorePanelsState->WriteJSON(w);
  }
  // Absent and empty differ here: an absent list writes no key, an empty one writes
  // "transformations": []. ReadInternal keeps the difference, taking null as absent and [] as a
  // present, empty list.
  if (l.Transformations) {
    w.Key("transformations");
    w.BeginArray();
    for (const auto& t : *l.Transformations) {
      w.BeginObject();
      StringMember(w, "type", t.Type);
      StringMember(w, "field", t.Field);
      StringMember(w, "expression", t.Expression);
      StringMember(w, "mapValue", t.MapValue);
      w.EndObject();
    }
    w.EndArray();
  }
  if (l.Range) {
    w.Key("timeRange");
    WriteTimeRange(w, *l.Range);
  }
  w.EndObject();
}

errors::Error ReadInternal(value& v, InternalDataLink& l) {
  return ForEachMember(v, "internal link", [&](std::string_view key, value& item) -> errors::Error {
    if (EqualFoldAscii(key, "query")) return ReadOptionalAny(item, l.Query);
    if (EqualFoldAscii(key, "datasourceUid")) return ReadString(item, l.DatasourceUID, "datasourceUid");
    if (EqualFoldAscii(key, "datasourceName")) return ReadString(item, l.DatasourceName, "datasourceName");
    if (EqualFoldAscii(key, "panelsState")) return ReadOptionalAny(item, l.ExplorePanelsState);
    if (EqualFoldAscii(key, "transformations")) {
      if (IsNull(item)) {
        l.Transformations.reset();
        return {};
      }
      // Collected in a local list and moved in at the end, so a bad element leaves the link's
      // earlier list as it was. A repeated key replaces the list and does not append to it.
      std::vector<LinkTransformationConfig> list;
      auto err = ForEachElement(item, "transformations", [&](value& e) -> errors::Error {
        LinkTransformationConfig t;
        auto err = ForEachMember(e, "transformation", [&](std::string_view k, value& m) -> errors::Error {
          if (EqualFoldAscii(k, "type")) return ReadString(m, t.Type, "transformation type");
          if (EqualFoldAscii(k, "field")) return ReadString(m, t.Field, "transformation field");
          if (EqualFoldAscii(k, "expression")) return ReadString(m, t.Expression, "transformation expression");
          if (EqualFoldAscii(k, "mapValue")) return ReadString(m, t.MapValue, "transformation mapValue");
          return {};
        });
        if (err) return err;
        list.push_back(std::move(t));
        return {};
      });
      if (err) return err;
      l.Transformations = std::move(list);
      return {};
    }
    if (EqualFoldAscii(key, "timeRange")) {
      if (IsNull(item)) {
        l.Range.reset();
        return {};
      }
      // Starts from a new range, not from the link's current one. An end that is missing or null
      // therefore keeps the value of a newly made Time, and the range counts as present even when
      // the object names neither end.
      TimeRange r;
      auto err = ForEachMember(item, "timeRange", [&](std::string_view k, value& m) -> errors::Error {
        if (EqualFoldAscii(k, "from")) return ReadTime(m, r.From, "timeRange from");
        if (EqualFoldAscii(k, "to")) return ReadTime(m, r.To, "timeRange to");
        return {};
      });
      if (err) return err;
      l.Range = r;
      return {};
    }
    return {};
  });
}

void WriteLink(JSONBuilder& w, const DataLink& l) {
  w.BeginObject();
  StringMember(w, "title", l.Title);
  // Written only when true; false is the default in DataLink, so leaving it out loses nothing for
  // a new record.
  if (l.TargetBlank) {
    w.Key("targetBlank");
    w.Bool(true);
  }
  StringMember(w, "url", l.URL);
  if (l.Internal) {
    w.Key("internal");
    WriteInternal(w, *l.Internal);
  }
  w.EndObject();
}

errors::Error ReadLink(value& v, DataLink& l) {
  return ForEachMember(v, "link", [&](std::string_view key, value& item) -> errors::Error {
    if (EqualFoldAscii(key, "title")) return ReadString(item, l.Title, "link title");
    if (EqualFoldAscii(key, "targetBlank")) return recordjson::ReadBool(item, l.TargetBlank, "link targetBlank");
    if (EqualFoldAscii(key, "url")) return ReadString(item, l.URL, "link url");
    if (EqualFoldAscii(key, "internal")) {
      if (IsNull(item)) {
        l.Internal.reset();
        return {};
      }
      // Read into a new record first: the link's internal part is replaced whole on success and
      // unchanged on failure.
      InternalDataLink in;
      if (auto err = ReadInternal(item, in)) return err;
      l.Internal = std::move(in);
    }
    return {};
  });
}

// Fills e directly, so a failure can leave some lists set. ReadMember passes a new record and
// drops it on an error.
errors::Error ReadEnumConfig(value& v, EnumFieldConfig& e) {
  return ForEachMember(v, "enum config", [&](std::string_view key, value& item) -> errors::Error {
    if (EqualFoldAscii(key, "text")) return recordjson::ReadStrings(item, e.Text, "enum text");
    if (EqualFoldAscii(key, "color")) return recordjson::ReadStrings(item, e.Color, "enum color");
    if (EqualFoldAscii(key, "icon")) return recordjson::ReadStrings(item, e.Icon, "enum icon");
    if (EqualFoldAscii(key, "description")) return recordjson::ReadStrings(item, e.Description, "enum description");
    return {};
  });
}

}  // namespace

// Only the exact text null is special, so callers must pass the bare token: "null" gives
// -Infinity, "2.5" gives 2.5.
errors::Result<double> ParseConfFloat64(std::string_view text) {
  if (text == "null") return kNegInf;
  return ParseFloat64(text);
}

// Each mapping becomes an object with a type word and options, for example
// {"type":"value","options":{"1":{"text":"On"}}}. The type words must match those tested in
// ReadJSON, or a written list could not be read back.
void ValueMappings::WriteJSON(JSONBuilder& w) const {
  w.BeginArray();
  for (const auto& m : Items) {
    w.BeginObject();
    if (const auto* vm = std::get_if<ValueMapper>(&m)) {
      w.Key("type");
      w.String("value");
      w.Key("options");
      w.BeginObject();
      for (const auto& [k, r] : vm->Values) {
        w.Key(k);
        WriteResult(w, r);
      }
      w.EndObject();
    } else if (const auto* rm = std::get_if<RangeValueMapper>(&m)) {
      w.Key("type");
      w.String("range");
      w.Key("options");
      w.BeginObject();
      // An absent bound writes no key. A bound that is present but infinite is written as null,
      // which ReadOptionalConfFloat reads back as absent.
      if (rm->From) {
        w.Key("from");
        w.ConfFloat64(*rm->From);
      }
      if (rm->To) {
        w.Key("to");
        w.ConfFloat64(*rm->To);
      }
      w.Key("result");
      WriteResult(w, rm->Result);
      w.EndObject();
    } else {
      // Reached for the last of the three variant alternatives. If a fourth is added without a
      // branch above, std::get throws std::bad_variant_access here.
      const auto& sm = std::get<SpecialValueMapper>(m);
      w.Key("type");
      w.String("special");
      w.Key("options");
      w.BeginObject();
      w.Key("match");
      w.String(sm.Match);
      w.Key("result");
      WriteResult(w, sm.Result);
      w.EndObject();
    }
    w.EndObject();
  }
  w.EndArray();
}

errors::Error ValueMappings::ReadJSON(value v) {
  std::vector<ValueMapping> items;
  auto err = ForEachElement(v, "value mappings", [&](value& element) -> errors::Error {
    // The kind decides how "options" reads, and it may come after them: keep both raw texts.
    std::string type_text;
    std::optional<std::string> options;
    auto err = ForEachMember(element, "value mapping", [&](std::string_view key, value& item) -> errors::Error {
      // These keys are compared exactly, unlike most keys here: "Type" is skipped, and the mapping
      // then fails for want of a type.
      if (key != "type" && key != "options") return {};
      auto raw = recordjson::RawText(item);
      if (!raw.ok()) return raw.error();
      if (key == "type") {
        // Both texts are copied, and a repeated key overwrites the earlier copy, so the last one
        // counts.
        type_text.assign(*raw);
      } else {
        options.emplace(*raw);
      }
      return {};
    });
    if (err) return err;
    // The raw text of a JSON string still has its quotes, so they are stripped from both ends:
    // "range" in quotes becomes the bare word range. With no type member the word is empty and
    // falls through to the unknown type error.
    std::string_view word = type_text;
    while (!word.empty() && word.front() == '"') word.remove_prefix(1);
    while (!word.empty() && word.back() == '"') word.remove_suffix(1);
    // Called once the kind is known. The type of the mapper argument selects the
    // ReadMappingOptions overload, and the stored options text is parsed as a document of its own.
    // For {"options":{"from":1,"to":5},"type":"range"}, the options wait as text until range is
    // seen, then fill a RangeValueMapper with From 1 and To 5. The mapper joins items only if its
    // options read without error.
    auto read_options = [&](auto mapper) -> errors::Error {
      if (!options) return errors::New("unexpected end of JSON input");
      auto err = recordjson::ParseDocument(*options, "mapping options",
                                           [&](value& root) { return ReadMappingOptions(root, mapper); });
      if (err) return err;
      items.emplace_back(std::move(mapper));
      return {};
    };
    if (word == "range") return read_options(RangeValueMapper{});
    if (word == "value") return read_options(ValueMapper{});
    if (word == "special") return read_options(SpecialValueMapper{});
    // An unknown kind is reported even when options are missing too, because the check for options
    // runs only for a known kind.
    return errors::Errorf("unknown mapping type: {}", word);
  });
  if (err) return err;
  Items = std::move(items);
  return {};
}

errors::Error ValueMappings::ParseJSON(std::string_view text) {
  return recordjson::ParseDocument(text, "value mappings", [&](value& root) { return ReadJSON(root); });
}

void Threshold::WriteJSON(JSONBuilder& w) const {
  w.BeginObject();
  w.Key("value");
  w.ConfFloat64(Value);
  StringMember(w, "color", Color);
  StringMember(w, "state", State);
  w.EndObject();
}

errors::Error Threshold::ReadJSON(value v) {
  // Replaces the member default of 0 before reading. {"color":"green"} thus gives a step that
  // starts at -Infinity, which suits a base step below all others, and WriteJSON writes it back as
  // null.
  Value = kNegInf;
  return ForEachMember(v, "threshold", [&](std::string_view key, value& item) -> errors::Error {
    // Exact, case-sensitive keys, and the error at the end makes this reader strict: "Color" fails
    // here, while FieldConfig accepts it for its own member.
    if (key == "color") return ReadString(item, Color, "threshold color");
    if (key == "state") return ReadString(item, State, "threshold state");
    if (key == "value") {
      simdjson::ondemand::json_type t;
      if (auto ec = item.type().get(t)) return ReadError("threshold value", ec);
      // Null, strings and other kinds are passed over without an error, leaving Value at
      // -Infinity. The type is looked up first because get_double would fail on them.
      if (t != simdjson::ondemand::json_type::number) return {};
      if (auto ec = item.get_double().get(Value)) return ReadError("threshold value", ec);
      return {};
    }
    return errors::Errorf("cannot read threshold: unexpected key \"{}\"", key);
  });
}

// Writes no braces, so the caller must have an object open; a record that embeds a config can put
// its own members beside these.
void FieldConfig::WriteMembers(JSONBuilder& w) const {
  StringMember(w, "displayName", DisplayName);
  StringMember(w, "displayNameFromDS", DisplayNameFromDS);
  StringMember(w, "path", Path);
  StringMember(w, "description", Description);
  // Optionals are tested for presence, not for value, so filterable false and decimals 0 are
  // written. Interval further down is a plain double, and there 0 itself means not set.
  if (Filterable) {
    w.Key("filterable");
    w.Bool(*Filterable);
  }
  if (Writeable) {
    w.Key("writeable");
    w.Bool(*Writeable);
  }
  StringMember(w, "unit", Unit);
  if (Decimals) {
    w.Key("decimals");
    w.Uint(*Decimals);
  }
  if (Min) {
    w.Key("min");
    w.ConfFloat64(*Min);
  }
  if (Max) {
    w.Key("max");
    w.ConfFloat64(*Max);
  }
  if (Interval != 0) {
    w.Key("interval");
    w.Float64(Interval);
  }
  if (!Mappings.empty()) {
    w.Key("mappings");
    Mappings.WriteJSON(w);
  }
  // Once present, thresholds always carry both mode and steps, even as "" and [].
  if (Thresholds) {
    w.Key("thresholds");
    w.BeginObject();
    w.Key("mode");
    w.String(Thresholds->Mode);
    w.Key("steps");
    w.BeginArray();
    for (const auto& s : Thresholds->Steps) s.WriteJSON(w);
    w.EndArray();
    w.EndObject();
  }
  AnyMapMember(w, "color", Color);
  if (!Links.empty()) {
    w.Key("links");
    w.BeginArray();
    for (const auto& l : Links) WriteLink(w, l);
    w.EndArray();
  }
  StringMember(w, "noValue", NoValue);
  // A type config without an enum is still written, as "type": {}, and reads back as present with
  // no enum.
  if (TypeConfig) {
    w.Key("type");
    w.BeginObject();
    if (TypeConfig->Enum) {
      const EnumFieldConfig& e = *TypeConfig->Enum;
      w.Key("enum");
      w.BeginObject();
      StringsMember(w, "text", e.Text, true);
      StringsMember(w, "color", e.Color, false);
      StringsMember(w, "icon", e.Icon, false);
      StringsMember(w, "description", e.Description, false);
      w.EndObject();
    }
    w.EndObject();
  }
  AnyMapMember(w, "custom", Custom);
}

void FieldConfig::WriteJSON(JSONBuilder& w) const {
  w.BeginObject();
  WriteMembers(w);
  w.EndObject();
}

errors::Result<std::string> FieldConfig::ToJSON(const JSONStyle& style) const {
  std::string out;
  JSONBuilder w(out, style);
  WriteJSON(w);
  // The builder keeps an error until asked for it, so this check must follow the whole write. A
  // NaN or infinite Interval shows up here, and the text built so far is not returned.
  if (auto err = w.error()) return err;
  return out;
}

// Has three outcomes: true when the key was known and read, false when it is not a config key and
// v was left unread, and an error when a known key had a bad value. A record that embeds a config
// can try its own keys on false.
errors::Result<bool> FieldConfig::ReadMember(std::string_view key, value& v) {
  bool matched = true;
  // The lambda lets each branch return its reader's error directly. Known keys return before
  // matched is cleared at the bottom, so a new key must be added above that line or it will be
  // reported as unknown.
  errors::Error err = [&]() -> errors::Error {
    if (EqualFoldAscii(key, "displayName")) return ReadString(v, DisplayName, "displayName");
    if (EqualFoldAscii(key, "displayNameFromDS")) return ReadString(v, DisplayNameFromDS, "displayNameFromDS");
    if (EqualFoldAscii(key, "path")) return ReadString(v, Path, "path");
    if (EqualFoldAscii(key, "description")) return ReadString(v, Description, "description");
    if (EqualFoldAscii(key, "filterable")) return recordjson::ReadOptionalBool(v, Filterable, "filterable");
    if (EqualFoldAscii(key, "writeable")) return recordjson::ReadOptionalBool(v, Writeable, "writeable");
    if (EqualFoldAscii(key, "unit")) return ReadString(v, Unit, "unit");
    if (EqualFoldAscii(key, "decimals")) {
      if (IsNull(v)) {
        Decimals.reset();
        return {};
      }
      uint64_t n = 0;
      if (auto err = recordjson::ReadUint64(v, n, "decimals")) return err;
      // Reads 64 bits wide and checks before narrowing: 65535 is accepted, while 65536 fails here
      // instead of being cast to 0. Decimals keeps its old value on failure.
      if (n > 0xFFFF) return errors::Errorf("cannot read decimals: {} does not fit 16 bits", n);
      Decimals = static_cast<uint16_t>(n);
      return {};
    }
    if (EqualFoldAscii(key, "min")) return ReadOptionalConfFloat(v, Min, "min");
    if (EqualFoldAscii(key, "max")) return ReadOptionalConfFloat(v, Max, "max");
    if (EqualFoldAscii(key, "interval")) return recordjson::ReadDouble(v, Interval, "interval");
    if (EqualFoldAscii(key, "mappings")) return Mappings.ReadJSON(v);
    if (EqualFoldAscii(key, "thresholds")) {
      if (IsNull(v)) {
        Thresholds.reset();
        return {};
      }
      // Built apart and moved in at the end, so thresholds are replaced whole or not at all. An
      // empty object gives present thresholds with an empty mode and no steps.
      ThresholdsConfig t;
      auto err = ForEachMember(v, "thresholds", [&](std::string_view k, value& item) -> errors::Error {
        if (EqualFoldAscii(k, "mode")) return ReadString(item, t.Mode, "thresholds mode");
        if (EqualFoldAscii(k, "steps")) {
          // Makes a repeated steps member replace the earlier steps instead of adding to them.
          t.Steps.clear();
          return ForEachElement(item, "thresholds steps", [&](value& s) -> errors::Error {
            Threshold step;
            if (auto err = step.ReadJSON(s)) return err;
            t.Steps.push_back(std::move(step));
            return {};
          });
        }
        return {};
      });
      if (err) return err;
      Thresholds = std::move(t);
      return {};
    }
    if (EqualFoldAscii(key, "color")) return ReadAnyMap(v, Color, "color");
    if (EqualFoldAscii(key, "links")) {
      // Links are cleared first and then filled in place, unlike thresholds: if the third link
      // fails, the first two stay and the former list is gone.
      Links.clear();
      return ForEachElement(v, "links", [&](value& item) -> errors::Error {
        DataLink l;
        if (auto err = ReadLink(item, l)) return err;
        Links.push_back(std::move(l));
        return {};
      });
    }
    if (EqualFoldAscii(key, "noValue")) return ReadString(v, NoValue, "noValue");
    if (EqualFoldAscii(key, "type")) {
      if (IsNull(v)) {
        TypeConfig.reset();
        return {};
      }
      // Only the enum member is read and other keys are skipped. The new config replaces the old
      // one after all of it has read, so a type object without an enum also removes an earlier
      // enum.
      FieldTypeConfig tc;
      auto err = ForEachMember(v, "type config", [&](std::string_view k, value& item) -> errors::Error {
        if (!EqualFoldAscii(k, "enum")) return {};
        if (IsNull(item)) {
          tc.Enum.reset();
          return {};
        }
        EnumFieldConfig e;
        if (auto err = ReadEnumConfig(item, e)) return err;
        tc.Enum = std::move(e);
        return {};
      });
      if (err) return err;
      TypeConfig = std::move(tc);
      return {};
    }
    if (EqualFoldAscii(key, "custom")) return ReadAnyMap(v, Custom, "custom");
    matched = false;
    return {};
  }();
  if (err) return err;
  return matched;
}

// Updates the record in place: members the JSON does not name keep their values, and those read
// before an error stay set. ReadMember's false is dropped here, which is how unknown keys get
// skipped.
errors::Error FieldConfig::ReadJSON(value v) {
  return ForEachMember(v, "field config",
                       [&](std::string_view key, value& item) { return ReadMember(key, item).error(); });
}

// Starts from a default config, so the result depends on the text alone, and a half-read config is
// not handed out when reading fails.
errors::Result<FieldConfig> FieldConfig::Parse(std::string_view text) {
  FieldConfig c;
  if (auto err = recordjson::ParseDocument(text, "field config", [&](value& root) { return c.ReadJSON(root); })) {
    return err;
  }
  return c;
}

}  // namespace vontra::sdk::data

/*
 * Fills a frame from a schema object as simdjson's on-demand parser moves through it.
 * ReadFrameSchema makes one SchemaReader, whose Read hands each known member to a method by key,
 * in whatever order the input has them. The parser goes forward only, so each value is consumed
 * during the walk and kept as a copy. Errors go through the shared context, which adds the current
 * input position, and the first one ends the walk; whatever was stored in the frame by then stays
 * there.
 */
#include "sdk/data/json/json_schema_reader.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "sdk/data/field_config.h"
#include "sdk/data/frame_meta.h"
#include "sdk/data/vector.h"

namespace vontra::sdk::data {
namespace {

namespace ondemand = simdjson::ondemand;

// Holds references to the context and the frame, so both must outlive it; it lives for a single
// ReadFrameSchema call.
class SchemaReader {
 public:
  SchemaReader(JsonReadContext& ctx, Frame& frame) : ctx_(ctx), frame_(frame) {}

  // A null schema is accepted and leaves the frame as it was.
  errors::Error Read(ondemand::value v) {
    auto null = ctx_.IsNull(v);
    if (!null.ok()) return null.error();
    if (*null) return {};
    ondemand::object obj;
    if (v.get_object().get(obj)) return ctx_.Fail("read schema", "expected an object");
    return ForEachField(ctx_, obj, [&](std::string_view key, ondemand::value& value) -> errors::Error {
      if (key == "name") return GetString(value, "name", frame_.Name);
      if (key == "refId") return GetString(value, "refId", frame_.RefID);
      if (key == "meta") return ReadMeta(value);
      if (key == "fields") return ReadSchemaFields(value);
      // Other members carry nothing a frame holds; they are skipped.
      return {};
    });
  }

 private:
  // Copies the text out, because the view points into memory of the parser that the next document
  // reuses. A null is not a string and fails here, unlike null meta, labels or config; `out`
  // changes only on success.
  errors::Error GetString(ondemand::value v, std::string_view what, std::string& out) {
    std::string_view s;
    if (v.get_string().get(s)) return ctx_.Fail("read schema", fmt::format("{}: expected a string", what));
    out.assign(s);
    return {};
  }

  errors::Error ReadMeta(ondemand::value v) {
    auto null = ctx_.IsNull(v);
    if (!null.ok()) return null.error();
    if (*null) {
      // An explicit null clears meta the frame already had, while a missing member leaves it
      // alone.
      frame_.Meta.reset();
      return {};
    }
    auto meta = std::make_shared<FrameMeta>();
    if (auto err = meta->ReadJSON(v)) return ctx_.Fail("read schema", fmt::format("meta: {}", err));
    frame_.Meta = std::move(meta);
    return {};
  }

  // Appends to the fields already in the frame. The index used in error messages counts within
  // this array, not within the frame.
  errors::Error ReadSchemaFields(ondemand::value v) {
    auto null = ctx_.IsNull(v);
    if (!null.ok()) return null.error();
    if (*null) return {};
    ondemand::array arr;
    if (v.get_array().get(arr)) return ctx_.Fail("read schema", "fields: expected an array");
    size_t index = 0;
    for (auto element : arr) {
      ondemand::value fv;
      // Elements are parsed as the loop reaches them, so malformed input can show up at any of
      // them, after earlier fields were added.
      if (auto code = std::move(element).get(fv)) return ctx_.Fail(code);
      if (auto err = ReadSchemaField(fv, index++)) return err;
    }
    return {};
  }

  errors::Error ReadSchemaField(ondemand::value v, size_t index) {
    ondemand::object obj;
    if (v.get_object().get(obj)) return ctx_.Fail("read schema", fmt::format("field {}: expected an object", index));
    std::string name;
    std::shared_ptr<Labels> labels;
    std::shared_ptr<FieldConfig> config;
    // Stands for "no type read yet" and is tested after the walk.
    FieldType type = FieldTypeInvalid;
    bool nullable = false;
    auto err = ForEachField(ctx_, obj, [&](std::string_view key, ondemand::value& value) -> errors::Error {
      if (key == "name") return GetString(value, "field name", name);
      if (key == "typeInfo") return ReadTypeInfo(value, index, type, nullable);
      if (key == "labels") return ReadLabels(value, labels);
      if (key == "config") return ReadConfig(value, config);
      // "type" repeats what typeInfo says; it and unknown members are skipped.
      return {};
    });
    if (err) return err;
    if (type == FieldTypeInvalid) {
      return ctx_.Fail("read schema", fmt::format("field {} has no typeInfo frame type", index));
    }
    // Applied only after the walk, since "nullable" may come before "frame" in the input; applying
    // it on sight would lose it when the type is set afterwards.
    if (nullable) type = NullableType(type);
    // The vector gets its type here and has zero rows; the schema carries no values.
    auto field = std::make_shared<Field>(std::move(name), std::move(labels), NewVector(type, 0));
    field->Config = std::move(config);
    frame_.Fields.push_back(std::move(field));
    return {};
  }

  errors::Error ReadTypeInfo(ondemand::value v, size_t index, FieldType& type, bool& nullable) {
    ondemand::object obj;
    if (v.get_object().get(obj)) {
      return ctx_.Fail("read schema", fmt::format("field {}: typeInfo: expected an object", index));
    }
    return ForEachField(ctx_, obj, [&](std::string_view key, ondemand::value& value) -> errors::Error {
      if (key == "frame") {
        std::string_view text;
        if (value.get_string().get(text)) {
          return ctx_.Fail("read schema", fmt::format("field {}: typeInfo frame: expected a string", index));
        }
        auto parsed = ParseFieldType(text);
        // The empty op leaves out the "read schema" prefix, so the parse error's own message comes
        // first, followed by the position.
        if (!parsed.ok()) return ctx_.Fail("", parsed.error().Message());
        type = *parsed;
      } else if (key == "nullable") {
        auto null = ctx_.IsNull(value);
        if (!null.ok()) return null.error();
        // A null leaves the flag as it stands, which is false unless it was set before.
        if (!*null && value.get_bool().get(nullable)) {
          return ctx_.Fail("read schema", fmt::format("field {}: typeInfo nullable: expected true or false", index));
        }
      }
      return {};
    });
  }

  errors::Error ReadLabels(ondemand::value v, std::shared_ptr<Labels>& out) {
    auto null = ctx_.IsNull(v);
    if (!null.ok()) return null.error();
    if (*null) {
      out.reset();
      return {};
    }
    ondemand::object obj;
    if (v.get_object().get(obj)) return ctx_.Fail("read schema", "labels: expected an object");
    // Labels are gathered in a new set and handed over only when all were read. A name that occurs
    // twice keeps its last value, and {} gives an empty set where null gives none.
    auto labels = std::make_shared<Labels>();
    auto err = ForEachField(ctx_, obj, [&](std::string_view key, ondemand::value& value) -> errors::Error {
      std::string name(key);
      std::string_view text;
      if (value.get_string().get(text)) {
        return ctx_.Fail("read schema", fmt::format("label {}: expected a string", name));
      }
      (*labels)[std::move(name)] = std::string(text);
      return {};
    });
    if (err) return err;
    out = std::move(labels);
    return {};
  }

  errors::Error ReadConfig(ondemand::value v, std::shared_ptr<FieldConfig>& out) {
    auto null = ctx_.IsNull(v);
    if (!null.ok()) return null.error();
    if (*null) {
      out.reset();
      return {};
    }
    // Attached only after it was read in full, so a failed read leaves no half-filled config
    // behind.
    auto config = std::make_shared<FieldConfig>();
    if (auto err = config->ReadJSON(v)) return ctx_.Fail("read schema", fmt::format("config: {}", err));
    out = std::move(config);
    return {};
  }

  JsonReadContext& ctx_;
  Frame& frame_;
};

}  // namespace

errors::Error ReadFrameSchema(JsonReadContext& ctx, ondemand::value v, Frame& frame) {
  return SchemaReader(ctx, frame).Read(v);
}

}  // namespace vontra::sdk::data

/*
 * Turns a long-format time series frame, one row per time and factor combination, into a wide one
 * with one row per time and one labelled field per value field and combination. LongToWide checks
 * the schema, starts the output with the first time and passes the rows in order to a
 * LongRowProcessor, which adds rows and fields to the shared wide frame as new times and
 * combinations turn up. Gaps are filled through GetMissing, both in added rows and in series that
 * begin late. SortWideFrameFields runs last, since the processor finds its fields by position.
 */
#include "sdk/data/long_to_wide.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "sdk/data/frame_meta.h"
#include "sdk/data/json_text.h"

namespace vontra::sdk::data {
namespace {

using TupleLabel = std::pair<std::string, std::string>;
using TupleLabels = std::vector<TupleLabel>;

// The series key: the pairs sorted by their first text, as [["1","a"],["2","b"]].
std::string MapKey(TupleLabels& pairs) {
  // The first texts are field indices compared as text, so "10" comes before "2". That is enough
  // for a key, which only has to come out the same for equal factor values.
  std::sort(pairs.begin(), pairs.end(), [](const TupleLabel& a, const TupleLabel& b) { return a.first < b.first; });
  std::string out = "[";
  for (size_t k = 0; k < pairs.size(); ++k) {
    if (k > 0) out += ',';
    out += '[';
    AppendPlainString(out, pairs[k].first);
    out += ',';
    AppendPlainString(out, pairs[k].second);
    out += ']';
  }
  out += ']';
  return out;
}

std::string PairsText(const TupleLabels& pairs) {
  std::string out = "[";
  for (size_t k = 0; k < pairs.size(); ++k) {
    if (k > 0) out += ' ';
    out += fmt::format("[{} {}]", pairs[k].first, pairs[k].second);
  }
  out += ']';
  return out;
}

errors::Result<std::shared_ptr<Labels>> TupleLabelsToLabels(const TupleLabels& pairs) {
  auto labels = std::make_shared<Labels>();
  for (const auto& [name, value] : pairs) {
    // emplace keeps an existing entry and reports false, so two factor fields with one name fail
    // here instead of one value silently hiding the other.
    if (!labels->emplace(name, value).second) {
      return errors::Errorf("duplicate key '{}' in lables: {}", name, PairsText(pairs));
    }
  }
  return labels;
}

// x86-style truncation to a signed 64-bit integer: out-of-range values and NaN give INT64_MIN.
int64_t TruncToInt64(double x) {
  // Written as a negated range test so that NaN, which fails both comparisons, returns early too;
  // the cast below would be undefined for it. The upper bound is exclusive because 2^63 itself
  // does not fit.
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(x);
}

// The state of one LongToWide run.
class LongRowProcessor {
 public:
  // The frame and the schema are held by reference and must outlive the processor. A null fill
  // turns filling off.
  LongRowProcessor(const Frame& long_frame, const TimeSeriesSchema& schema, const FillMissing* fill,
                   std::shared_ptr<Frame> wide)
      : long_(long_frame), schema_(schema), fill_(fill), wide_(std::move(wide)) {}

  errors::Result<Time> TimeAt(size_t row) const {
    const Field& f = *long_.Fields[schema_.TimeIndex];
    if (f.NilAt(row)) {
      return errors::New(
          "unable to process the data to wide series because input has null time values, make sure all time values "
          "are not null");
    }
    return f.Typed<Time>().ValueAt(row);
  }

  // Must run once before Process: it creates wide row 0, where row_ already stands, and sets the
  // time that Process compares with.
  void Start(Time t) {
    wide_->Fields[0]->Typed<Time>().AppendValue(t);
    last_time_ = t;
  }

  errors::Error Process(size_t r) {
    auto t = TimeAt(r);
    if (!t.ok()) return t.error();
    if (*t > last_time_) {
      ++row_;
      last_time_ = *t;
      for (size_t k = 0; k < wide_->Fields.size(); ++k) {
        Field& f = *wide_->Fields[k];
        f.Extend(1);
        if (k == 0) {
          f.Set(row_, *t);
        } else if (fill_) {
          // row_ has already advanced, so row_ - 1 is the row just completed. That row may itself
          // hold a filled value, which is how FillPrevious carries a value across several gaps.
          auto v = GetMissing(fill_, f, static_cast<int64_t>(row_) - 1);
          if (v.ok()) f.Set(row_, *v);
        }
      }
    }
    // A later time has just become last_time_, so only a step back gets here: times 10, 20, 10
    // fail on the third row.
    if (*t < last_time_) {
      return errors::New(
          "unable to process the data because it is not sorted in ascending order by time, please updated your "
          "query to sort the data by time if possible");
    }

    TupleLabels key_pairs;
    TupleLabels label_pairs;
    for (int fi : schema_.FactorIndices) {
      const Field& f = *long_.Fields[fi];
      Value v = f.At(r);
      std::string text;
      if (const bool* b = v.Get<bool>()) {
        text = *b ? "true" : "false";
      } else if (const std::string* s = v.Get<std::string>()) {
        text = *s;
      } else {
        return errors::Errorf("unexpected type, want a string or bool but got type {} for '{}'", v.TypeName(),
                              v.ToString());
      }
      key_pairs.emplace_back(std::to_string(fi), text);
      label_pairs.emplace_back(f.Name, std::move(text));
    }
    const std::string key = MapKey(key_pairs);

    if (seen_.insert(key).second) {
      const size_t n = wide_->Fields.size();
      for (size_t j = 0; j < schema_.ValueIndices.size(); ++j) {
        const int li = schema_.ValueIndices[j];
        const Field& long_field = *long_.Fields[li];
        auto labels = TupleLabelsToLabels(label_pairs);
        if (!labels.ok()) return labels.error();
        FieldType type = long_field.Type();
        // FillNull and FillPrevious can put nulls in the column, so it has to be nullable; with
        // FillValue or no filling the type stays as it is.
        if (fill_ && fill_->Mode != FillValue) type = NullableType(type);
        auto field = NewFieldFromFieldType(type, row_ + 1);
        field->Name = long_field.Name;
        field->Labels = std::move(*labels);
        // A series that first appears at wide row 3 gets its rows 0 to 2 filled here. FillPrevious
        // reads the new field itself, so nothing comes in from another series.
        auto fill_value = GetMissing(fill_, *field, static_cast<int64_t>(row_) - 1);
        if (fill_value.ok()) {
          for (size_t i = 0; i < row_; ++i) field->Set(i, *fill_value);
        }
        wide_->Fields.push_back(std::move(field));
        // Fields are appended in the order of ValueIndices, so the position is known: with two
        // value fields the first combination gets 1 and 2, the next 3 and 4.
        series_[li][key] = n + j;
      }
    }

    for (int li : schema_.ValueIndices) {
      const Field& long_field = *long_.Fields[li];
      Field& wide_field = *wide_->Fields[series_[li][key]];
      // This replaces whatever the fill put in the cell, and of two rows with the same time and
      // combination the later one wins.
      Value v = long_field.CopyAt(r);
      if (wide_field.Nullable() && !long_field.Nullable()) {
        wide_field.SetConcrete(row_, v);
      } else {
        wide_field.Set(row_, v);
      }
    }
    return {};
  }

 private:
  const Frame& long_;
  const TimeSeriesSchema& schema_;
  const FillMissing* fill_;
  std::shared_ptr<Frame> wide_;
  Time last_time_;
  // The wide row being written; once Start has run, the wide fields hold row_ + 1 rows between
  // calls of Process.
  size_t row_ = 0;
  std::unordered_set<std::string> seen_;
  // Long value-field index -> series key -> wide field index.
  std::unordered_map<int, std::unordered_map<std::string, size_t>> series_;
};

}  // namespace

errors::Result<Value> float64ToType(FieldType t, double x) {
  if (!IsValidFieldType(t)) return errors::New("no numeric value");
  switch (NonNullableType(t)) {
    // The narrow types keep the low bits of the truncated 64-bit integer: 300.7 becomes 300 and
    // then 44 as an int8.
    case FieldTypeInt8: return Value(static_cast<int8_t>(TruncToInt64(x)));
    case FieldTypeInt16: return Value(static_cast<int16_t>(TruncToInt64(x)));
    case FieldTypeInt32: return Value(static_cast<int32_t>(TruncToInt64(x)));
    case FieldTypeInt64: return Value(TruncToInt64(x));
    case FieldTypeUint8: return Value(static_cast<uint8_t>(TruncToInt64(x)));
    case FieldTypeUint16: return Value(static_cast<uint16_t>(TruncToInt64(x)));
    case FieldTypeUint32: return Value(static_cast<uint32_t>(TruncToInt64(x)));
    case FieldTypeUint64: {
      constexpr double kTop = 9223372036854775808.0;  // 2^63
      // From 2^63 up the signed truncation has no room, so 2^63 is taken off first and put back as
      // the top bit: 2^63 + 2048 becomes 2048 with bit 63 set.
      if (x >= kTop) return Value(static_cast<uint64_t>(TruncToInt64(x - kTop)) | (uint64_t{1} << 63));
      return Value(static_cast<uint64_t>(TruncToInt64(x)));
    }
    case FieldTypeFloat32: return Value(static_cast<float>(x));
    case FieldTypeFloat64: return Value(x);
    default: return errors::New("no numeric value");
  }
}

errors::Result<Value> GetMissing(const FillMissing* fill, const Field& field, int64_t row) {
  // Process takes an error from here as "nothing to write" and leaves the cells as they are, so it
  // does not end the conversion.
  if (fill == nullptr) return errors::New("fill missing is disabled");
  switch (fill->Mode) {
    case FillPrevious:
      if (row < 0) return Value();
      return field.At(static_cast<size_t>(row));
    case FillNull: return Value();
    case FillValue: return float64ToType(field.Type(), fill->Value);
  }
  return Value();
}

errors::Result<std::shared_ptr<Frame>> LongToWide(const Frame& long_frame, const FillMissing* fill) {
  const TimeSeriesSchema schema = long_frame.TimeSeriesSchema();
  if (schema.Type != TimeSeriesTypeLong) {
    return errors::Errorf("can not convert to wide series, expected long format series input but got {} series",
                          String(schema.Type));
  }
  auto rows = long_frame.RowLen();
  if (!rows.ok()) return rows.error();
  if (*rows == 0) return errors::New("can not convert to wide series, input fields have no rows");

  const Field& long_time = *long_frame.Fields[schema.TimeIndex];
  auto wide = NewFrame(long_frame.Name, NewField(long_time.Name, nullptr, std::vector<Time>{}));
  wide->Meta = long_frame.Meta;
  std::vector<std::string> factor_names;
  for (int fi : schema.FactorIndices) factor_names.push_back(long_frame.Fields[fi]->Name);

  LongRowProcessor p(long_frame, schema, fill, wide);
  auto t0 = p.TimeAt(0);
  if (!t0.ok()) return t0.error();
  p.Start(*t0);
  // Row 0 goes through as well: its time equals the one given to Start, so it adds no wide row but
  // creates the first series.
  for (size_t r = 0; r < *rows; ++r) {
    if (auto err = p.Process(r)) return err;
  }

  if (auto err = SortWideFrameFields(*wide, factor_names)) return err;
  if (!wide->Meta) wide->Meta = std::make_shared<FrameMeta>();
  wide->Meta->Type = FrameType(FrameTypeTimeSeriesWide);
  wide->Meta->TypeVersion = FrameTypeVersion{0, 1};
  return wide;
}

errors::Error SortWideFrameFields(Frame& frame, const std::vector<std::string>& factor_names) {
  const TimeSeriesSchema schema = frame.TimeSeriesSchema();
  if (schema.Type != TimeSeriesTypeWide) {
    return errors::New("field sorting for a wide time series frame called on a series that is not a wide frame");
  }
  auto& fields = frame.Fields;
  // The time field is taken out so that the sort cannot move it, and goes back in at the front
  // afterwards.
  std::swap(fields[schema.TimeIndex], fields.back());
  std::shared_ptr<Field> time = std::move(fields.back());
  fields.pop_back();

  auto less = [&](const std::shared_ptr<Field>& a, const std::shared_ptr<Field>& b) {
    if (a->Name != b->Name) return a->Name < b->Name;
    // A field without labels goes first; two of them keep their order.
    if (!a->Labels || !b->Labels) return !a->Labels && b->Labels;
    if (factor_names.empty()) return a->Labels->String() < b->Labels->String();
    // The first factor that differs decides: with host before cpu, host a and cpu 9 goes before
    // host b and cpu 1. A missing label compares as empty text.
    for (const auto& name : factor_names) {
      auto ia = a->Labels->find(name);
      auto ib = b->Labels->find(name);
      const std::string_view va = ia == a->Labels->end() ? std::string_view() : std::string_view(ia->second);
      const std::string_view vb = ib == b->Labels->end() ? std::string_view() : std::string_view(ib->second);
      if (va != vb) return va < vb;
    }
    return false;
  };
  std::stable_sort(fields.begin(), fields.end(), less);
  fields.insert(fields.begin(), std::move(time));
  return {};
}

}  // namespace vontra::sdk::data

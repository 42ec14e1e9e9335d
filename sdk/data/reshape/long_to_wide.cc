#include "sdk/data/reshape/long_to_wide.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "sdk/data/frame_meta.h"

namespace vontra::sdk::data {
namespace {

using TupleLabel = std::pair<std::string, std::string>;
using TupleLabels = std::vector<TupleLabel>;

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
    if (!labels->emplace(name, value).second) {
      return errors::Errorf("duplicate key '{}' in lables: {}", name, PairsText(pairs));
    }
  }
  return labels;
}

// x86-style truncation to a signed 64-bit integer: out-of-range values and NaN give INT64_MIN.
int64_t TruncToInt64(double x) {
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(x);
}

// The values of one factor field as small integers: each distinct text is interned once, and
// rows carry its index.
struct Factor {
  std::string name;
  std::vector<uint32_t> ids;       // per long row
  std::vector<std::string> texts;  // per id
};

// Interns the factor field.
Factor InternFactor(const Field& f, size_t rows) {
  Factor out;
  out.name = f.Name;
  out.ids.resize(rows);
  if (AsTyped<bool>(f.vector())) {
    out.texts = {"false", "true"};
    const auto values = f.Values<bool>();
    for (size_t r = 0; r < rows; ++r) out.ids[r] = values[r] != 0 ? 1 : 0;
    return out;
  }
  const auto& values = f.Typed<std::string>();
  std::unordered_map<std::string_view, uint32_t> index;
  // Rows of one series often come together; the previous row's text saves a lookup.
  std::string_view last;
  uint32_t last_id = 0;
  for (size_t r = 0; r < rows; ++r) {
    const std::string_view text = values.View(r);
    if (r > 0 && text == last) {
      out.ids[r] = last_id;
      continue;
    }
    auto [it, added] = index.try_emplace(text, static_cast<uint32_t>(out.texts.size()));
    if (added) out.texts.emplace_back(text);
    out.ids[r] = last_id = it->second;
    last = text;
  }
  return out;
}

// One byte per row, set where any factor field is null; empty when none is.
std::vector<uint8_t> NullFactorRows(const Frame& long_frame, const std::vector<int>& factors, size_t rows) {
  std::vector<uint8_t> out;
  for (int fi : factors) {
    const uint8_t* valid = long_frame.Fields[static_cast<size_t>(fi)]->Validity();
    if (!valid || std::all_of(valid, valid + rows, [](uint8_t v) { return v != 0; })) continue;
    if (out.empty()) out.assign(rows, 0);
    for (size_t r = 0; r < rows; ++r) out[r] |= valid[r] == 0 ? 1 : 0;
  }
  return out;
}

// Which series each long row belongs to and which wide row it lands in, in one pass over the rows
// in time order: the frame's own order, or the one given (so that the first failing row in that
// order decides the error). Series are numbered in the order they first appear; a series is the
// tuple of its rows' factor values. Both results are indexed by the long frame's rows.
class RowPlan {
 public:
  RowPlan(const Frame& long_frame, const TimeSeriesSchema& schema, size_t rows, const size_t* order)
      : long_(long_frame), schema_(schema), rows_(rows), order_(order) {}

  errors::Error Run() {
    for (int fi : schema_.FactorIndices) {
      factors_.push_back(InternFactor(*long_.Fields[static_cast<size_t>(fi)], rows_));
    }
    null_factor_ = NullFactorRows(long_, schema_.FactorIndices, rows_);
    wide_row_.resize(rows_);
    series_.resize(rows_);
    if (factors_.size() == 1) single_.assign(factors_[0].texts.size(), 0);
    return order_ ? Walk([this](size_t k) { return order_[k]; }) : Walk([](size_t k) { return k; });
  }

  std::vector<Time>& times() { return times_; }
  const std::vector<std::shared_ptr<Labels>>& labels() const { return labels_; }
  const std::vector<uint32_t>& wide_row() const { return wide_row_; }
  const std::vector<uint32_t>& series() const { return series_; }
  // The given order, or null for the frame's own.
  const size_t* order() const { return order_; }
  // Whether rows that meet in one wide row come in ascending row order, so that placing the rows
  // in the frame's own order lets the same one win as placing them in time order.
  bool ties_in_row_order() const { return ties_in_row_order_; }

 private:
  // `row_at(k)` is the long row at position k of the time order.
  template <class RowAt>
  errors::Error Walk(RowAt row_at) {
    const Field& tf = *long_.Fields[static_cast<size_t>(schema_.TimeIndex)];
    const Time* times = tf.Values<Time>().data();
    const uint8_t* time_valid = tf.Validity();
    std::string packed;
    size_t previous = 0;
    for (size_t k = 0; k < rows_; ++k) {
      const size_t r = row_at(k);
      if (time_valid && !time_valid[r]) {
        return errors::New(
            "unable to process the data to wide series because input has null time values, make sure all time "
            "values are not null");
      }
      const Time t = times[r];
      if (times_.empty() || t > times_.back()) {
        times_.push_back(t);
      } else if (t < times_.back()) {
        return errors::New(
            "unable to process the data because it is not sorted in ascending order by time, please updated your "
            "query to sort the data by time if possible");
      } else if (r < previous) {
        ties_in_row_order_ = false;
      }
      previous = r;
      if (!null_factor_.empty() && null_factor_[r]) {
        return errors::New("unexpected type, want a string or bool but got type <nil> for '<nil>'");
      }
      uint32_t s = 0;
      if (factors_.size() == 1) {
        uint32_t& slot = single_[factors_[0].ids[r]];
        if (slot == 0) {
          if (auto err = AddSeries(r)) return err;
          slot = static_cast<uint32_t>(labels_.size());
        }
        s = slot - 1;
      } else {
        packed.clear();
        for (const Factor& f : factors_) packed.append(reinterpret_cast<const char*>(&f.ids[r]), sizeof(uint32_t));
        auto it = multi_.find(packed);
        if (it == multi_.end()) {
          if (auto err = AddSeries(r)) return err;
          it = multi_.emplace(packed, static_cast<uint32_t>(labels_.size() - 1)).first;
        }
        s = it->second;
      }
      wide_row_[r] = static_cast<uint32_t>(times_.size() - 1);
      series_[r] = s;
    }
    return {};
  }

  errors::Error AddSeries(size_t r) {
    TupleLabels pairs;
    pairs.reserve(factors_.size());
    for (const Factor& f : factors_) pairs.emplace_back(f.name, f.texts[f.ids[r]]);
    auto labels = TupleLabelsToLabels(pairs);
    if (!labels.ok()) return labels.error();
    labels_.push_back(std::move(*labels));
    return {};
  }

  const Frame& long_;
  const TimeSeriesSchema& schema_;
  const size_t rows_;
  const size_t* const order_;
  std::vector<Factor> factors_;
  std::vector<uint8_t> null_factor_;                 // per long row, or empty
  std::vector<uint32_t> single_;                     // one factor: factor id -> series + 1
  std::unordered_map<std::string, uint32_t> multi_;  // packed factor ids -> series
  std::vector<Time> times_;
  std::vector<std::shared_ptr<Labels>> labels_;  // per series
  std::vector<uint32_t> wide_row_;               // per long row
  std::vector<uint32_t> series_;                 // per long row
  bool ties_in_row_order_ = true;
};

// Fills the wide fields of one long value field (one per series, all of element type E): every
// row's element goes to its series at its wide row, a later row (in time order) of the same time
// overwriting an earlier one; then the cells no row reached get what `fill` says (FillPrevious:
// the cell before; FillValue: the fill value; otherwise they stay zero or null). `reached` holds,
// per series, one byte per wide row, or is empty when the fill mode does not need it.
template <FieldElement E>
requires(!TextElement<E>) void PlaceValues(const Field& long_field, std::span<Field* const> wide, const RowPlan& plan,
                                           const std::vector<uint8_t>& reached, size_t width, const FillMissing* fill) {
  using S = StorageOf<E>;
  const auto& src = long_field.Typed<E>();
  const S* from = src.values().data();
  const uint8_t* from_valid = src.nullable() ? src.validity().data() : nullptr;
  std::vector<S*> to(wide.size());
  std::vector<uint8_t*> to_valid(wide.size());
  for (size_t s = 0; s < wide.size(); ++s) {
    auto& v = wide[s]->Typed<E>();
    to[s] = v.values().data();
    to_valid[s] = v.nullable() ? v.validity().data() : nullptr;
  }
  const uint32_t* rows_at = plan.wide_row().data();
  const uint32_t* series = plan.series().data();
  const size_t n = plan.series().size();
  const auto place = [&](size_t r) {
    const uint32_t s = series[r];
    const uint32_t w = rows_at[r];
    to[s][w] = from[r];
    if (to_valid[s]) to_valid[s][w] = from_valid ? from_valid[r] : 1;
  };
  // The long column is read front to back unless rows of one cell would then win in another order.
  if (plan.ties_in_row_order()) {
    for (size_t r = 0; r < n; ++r) place(r);
  } else {
    for (size_t k = 0; k < n; ++k) place(plan.order()[k]);
  }
  if (reached.empty() || !fill) return;

  std::optional<S> fill_value;
  if (fill->Mode == FillValue) {
    auto v = float64ToType(wide.empty() ? FieldTypeOf<E> : wide[0]->Type(), fill->Value);
    if (!v.ok()) return;  // no numeric value: the cells stay as they are
    if (const E* e = v->template Get<E>()) fill_value = S(*e);
    if (!fill_value) return;
  }
  for (size_t s = 0; s < wide.size(); ++s) {
    const uint8_t* got = reached.data() + s * width;
    S* values = to[s];
    uint8_t* valid = to_valid[s];
    for (size_t w = 0; w < width; ++w) {
      if (got[w]) continue;
      if (fill_value) {
        values[w] = *fill_value;
        if (valid) valid[w] = 1;
      } else if (w > 0) {  // FillPrevious; before the first row there is nothing to repeat
        values[w] = values[w - 1];
        if (valid) valid[w] = valid[w - 1];
      }
    }
  }
}

// The same for text and raw JSON fields, whose columns are written front to back: first the long
// row of every wide cell (a later row in time order of the same time overwriting an earlier one,
// FillPrevious repeating the cell before), then each wide column gathered in order. A fill value
// is a number, which no text takes: those cells stay empty.
template <FieldElement E>
requires TextElement<E>
void PlaceValues(const Field& long_field, std::span<Field* const> wide, const RowPlan& plan,
                 const std::vector<uint8_t>& reached, size_t width, const FillMissing* fill) {
  constexpr size_t kAbsent = TypedVector<E>::kAbsent;
  std::vector<size_t> from(wide.size() * width, kAbsent);
  const uint32_t* rows_at = plan.wide_row().data();
  const uint32_t* series = plan.series().data();
  const size_t n = plan.series().size();
  const auto place = [&](size_t r) { from[series[r] * width + rows_at[r]] = r; };
  if (plan.ties_in_row_order()) {
    for (size_t r = 0; r < n; ++r) place(r);
  } else {
    for (size_t k = 0; k < n; ++k) place(plan.order()[k]);
  }
  if (!reached.empty() && fill && fill->Mode == FillPrevious) {
    for (size_t s = 0; s < wide.size(); ++s) {
      size_t* cells = from.data() + s * width;
      for (size_t w = 1; w < width; ++w) {
        if (cells[w] == kAbsent) cells[w] = cells[w - 1];
      }
    }
  }
  const auto& src = long_field.Typed<E>();
  for (size_t s = 0; s < wide.size(); ++s) {
    auto& to = wide[s]->Typed<E>();
    to.Clear();
    to.AppendGathered(src, std::span<const size_t>(from.data() + s * width, width));
  }
}

// LongToWide over the rows in `order`, or in the frame's own order when it is null.
errors::Result<std::shared_ptr<Frame>> Reshape(const Frame& long_frame, const FillMissing* fill,
                                               std::optional<std::span<const size_t>> order) {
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

  if (order && order->size() != *rows) {
    throw std::invalid_argument(fmt::format("a row order of {} rows for a frame of {}", order->size(), *rows));
  }
  if (order && *std::max_element(order->begin(), order->end()) >= *rows) {
    throw std::invalid_argument(fmt::format("a row order naming rows beyond the {} of the frame", *rows));
  }
  RowPlan plan(long_frame, schema, *rows, order ? order->data() : nullptr);
  if (auto err = plan.Run()) return err;
  const size_t width = plan.times().size();
  const size_t series = plan.labels().size();
  const size_t cells = width * series * schema.ValueIndices.size();
  if (cells > kMaxWideCells) {
    return errors::Errorf(
        "can not convert to wide series: {} series over {} times would make {} cells, more than the limit of {}",
        series, width, cells, kMaxWideCells);
  }
  wide->Fields[0]->Typed<Time>().values() = std::move(plan.times());

  // Which wide cells a long row reached, for the fill modes that look at the others.
  std::vector<uint8_t> reached;
  if (fill && (fill->Mode == FillPrevious || fill->Mode == FillValue)) {
    reached.assign(width * series, 0);
    for (size_t r = 0; r < *rows; ++r) reached[plan.series()[r] * width + plan.wide_row()[r]] = 1;
  }
  // Fields in the order the series appeared, each series with one field per value field.
  const size_t values = schema.ValueIndices.size();
  wide->Fields.resize(1 + series * values);
  std::vector<Field*> per_series(series);
  for (size_t j = 0; j < values; ++j) {
    const Field& long_field = *long_frame.Fields[static_cast<size_t>(schema.ValueIndices[j])];
    FieldType type = long_field.Type();
    if (fill && fill->Mode != FillValue) type = NullableType(type);
    for (size_t s = 0; s < series; ++s) {
      auto field = NewFieldFromFieldType(type, width);
      field->Name = long_field.Name;
      field->Labels = std::make_shared<Labels>(*plan.labels()[s]);
      per_series[s] = field.get();
      wide->Fields[1 + s * values + j] = std::move(field);
    }
    VisitElementType(type,
                     [&](auto tag) { PlaceValues<decltype(tag)>(long_field, per_series, plan, reached, width, fill); });
  }

  if (auto err = SortWideFrameFields(*wide, factor_names)) return err;
  if (!wide->Meta) wide->Meta = std::make_shared<FrameMeta>();
  wide->Meta->Type = FrameType(FrameTypeTimeSeriesWide);
  wide->Meta->TypeVersion = FrameTypeVersion{0, 1};
  return wide;
}

}  // namespace

errors::Result<Value> float64ToType(FieldType t, double x) {
  if (!IsValidFieldType(t)) return errors::New("no numeric value");
  switch (NonNullableType(t)) {
    case FieldTypeInt8:
      return Value(static_cast<int8_t>(TruncToInt64(x)));
    case FieldTypeInt16:
      return Value(static_cast<int16_t>(TruncToInt64(x)));
    case FieldTypeInt32:
      return Value(static_cast<int32_t>(TruncToInt64(x)));
    case FieldTypeInt64:
      return Value(TruncToInt64(x));
    case FieldTypeUint8:
      return Value(static_cast<uint8_t>(TruncToInt64(x)));
    case FieldTypeUint16:
      return Value(static_cast<uint16_t>(TruncToInt64(x)));
    case FieldTypeUint32:
      return Value(static_cast<uint32_t>(TruncToInt64(x)));
    case FieldTypeUint64: {
      constexpr double kTop = 9223372036854775808.0;  // 2^63
      if (x >= kTop) return Value(static_cast<uint64_t>(TruncToInt64(x - kTop)) | (uint64_t{1} << 63));
      return Value(static_cast<uint64_t>(TruncToInt64(x)));
    }
    case FieldTypeFloat32:
      return Value(static_cast<float>(x));
    case FieldTypeFloat64:
      return Value(x);
    default:
      return errors::New("no numeric value");
  }
}

errors::Result<Value> GetMissing(const FillMissing* fill, const Field& field, int64_t row) {
  if (fill == nullptr) return errors::New("fill missing is disabled");
  switch (fill->Mode) {
    case FillPrevious:
      if (row < 0) return Value();
      return field.At(static_cast<size_t>(row));
    case FillNull:
      return Value();
    case FillValue:
      return float64ToType(field.Type(), fill->Value);
  }
  return Value();
}

errors::Result<std::shared_ptr<Frame>> LongToWide(const Frame& long_frame, const FillMissing* fill) {
  return Reshape(long_frame, fill, std::nullopt);
}

errors::Result<std::shared_ptr<Frame>> LongToWide(const Frame& long_frame, const FillMissing* fill,
                                                  std::span<const size_t> order) {
  return Reshape(long_frame, fill, order);
}

errors::Error SortWideFrameFields(Frame& frame, const std::vector<std::string>& factor_names) {
  const TimeSeriesSchema schema = frame.TimeSeriesSchema();
  if (schema.Type != TimeSeriesTypeWide) {
    return errors::New("field sorting for a wide time series frame called on a series that is not a wide frame");
  }
  auto& fields = frame.Fields;
  std::swap(fields[schema.TimeIndex], fields.back());
  std::shared_ptr<Field> time = std::move(fields.back());
  fields.pop_back();

  auto less = [&](const std::shared_ptr<Field>& a, const std::shared_ptr<Field>& b) {
    if (a->Name != b->Name) return a->Name < b->Name;
    // A field without labels goes first; two of them keep their order.
    if (!a->Labels || !b->Labels) return !a->Labels && b->Labels;
    if (factor_names.empty()) return a->Labels->String() < b->Labels->String();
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

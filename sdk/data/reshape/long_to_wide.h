// Reshaping of long time series (one time column, factor columns naming the series, value columns)
// into wide ones (one time column, one value column per series, labelled with its factor values),
// the fill modes for cells that a series has no value for, and the field order of wide frames.
// Stateless: each call works on the frames given to it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sdk/data/frame.h"
#include "sdk/data/time_series_schema.h"
#include "sdk/data/value.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::data {

enum FillMode : int32_t {
  // The value of the same series in the previous wide row.
  FillPrevious = 0,
  FillNull = 1,
  // FillMissing::Value converted to the field's element type.
  FillValue = 2,
};

struct FillMissing {
  FillMode Mode = FillPrevious;
  double Value = 0;
};

// The most cells (series × times × value fields) a wide frame may hold: a result whose every row
// is a new series at a new time would otherwise ask for the square of its rows.
inline constexpr size_t kMaxWideCells = 25'000'000;

// Converts a long frame into a wide one, filling cells that a series has no value for as `fill`
// says (without fill: zero values, or nulls for nullable value fields). The wide frame shares the
// long frame's Meta record and sets its type to "timeseries-wide", version 0.1. The input must be
// sorted by time and have no null times. Fails beyond kMaxWideCells.
errors::Result<std::shared_ptr<Frame>> LongToWide(const Frame& long_frame, const FillMissing* fill);

// LongToWide of the long frame with its rows in `order` (element k is the row that goes at k, as
// FrameSorter::Order gives it), without moving them: the same wide frame and the same errors as
// after sorting the frame. Throws std::invalid_argument unless `order` holds one row index below
// the row count per row.
errors::Result<std::shared_ptr<Frame>> LongToWide(const Frame& long_frame, const FillMissing* fill,
                                                  std::span<const size_t> order);

// The value for a missing cell at `row` of `field`: the field's element at that row
// (FillPrevious; null before row 0), null (FillNull and unknown modes) or the fill value in the
// field's type (FillValue). Fails with "fill missing is disabled" without fill.
errors::Result<Value> GetMissing(const FillMissing* fill, const Field& field, int64_t row);

// x in the element type of an integer or float type (integers truncated toward zero), or
// "no numeric value" for other types.
errors::Result<Value> float64ToType(FieldType t, double x);

// Orders the fields of a wide frame in place: the time field first, then the value fields by name
// and, within a name, by their values of the factor labels in order (by the labels' text form when
// no factor names are given; fields without labels first).
errors::Error SortWideFrameFields(Frame& frame, const std::vector<std::string>& factor_names = {});

}  // namespace vontra::sdk::data

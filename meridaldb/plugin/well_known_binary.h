// The well-known text of a geometry cell: servers with geometry columns send each value as
// well-known binary (OGC simple features) in the value's bytes; the cell shows "POINT (1 2)",
// "LINESTRING (1 2, 3 4)" or "POLYGON ((0 0, 1 0, 1 1, 0 0))". A pure function; any thread may call
// it.
#pragma once

#include <string>
#include <string_view>

#include "sdk/errors/result.h"
#include "stargate/query.pb.h"

namespace vontra::meridaldb::plugin {

// Reads one 2-D point, line string or polygon in either byte order, which must be the geometry of
// `column_type` (POINT, LINESTRING or POLYGON), and writes its text with each coordinate in the
// shortest form that reads back as the same double; empty geometries are "POINT EMPTY" (a point
// of two NaNs) and so on. Truncated input, unknown byte orders or geometry codes (other kinds, 3-D
// and measured geometries), counts beyond the bytes left, coordinates that are not finite and
// bytes after the geometry fail, naming the fault.
sdk::errors::Result<std::string> GeometryText(std::string_view wkb, stargate::TypeSpec::Basic column_type);

}  // namespace vontra::meridaldb::plugin

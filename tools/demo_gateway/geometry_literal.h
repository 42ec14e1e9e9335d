// Geometry literals of the demo gateway: the well-known text of a point, line string or polygon
// ('POINT (1 2)') as the well-known binary that a geometry column's values carry in their bytes.
// A pure function; any thread may call it.
#pragma once

#include <string>
#include <string_view>

#include "sdk/errors/result.h"
#include "stargate/query.pb.h"

namespace vontra::tools::demo_gateway {

// `text` must be a 2-D geometry of the column's type `type` (POINT, LINESTRING or POLYGON), or
// that type followed by EMPTY; the keyword in any letter case. The binary is little-endian; an
// empty point is two NaNs.
sdk::errors::Result<std::string> WellKnownBinaryFromText(std::string_view text, stargate::TypeSpec::Basic type);

}  // namespace vontra::tools::demo_gateway

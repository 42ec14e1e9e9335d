// The text of a CQL duration as a CQL shell prints it: "1mo2d3h4m5s6ms7us8ns", "-1d", "0s". A pure
// function; any thread may call it.
#pragma once

#include <string>

#include "sdk/errors/result.h"
#include "stargate/query.pb.h"

namespace vontra::meridaldb::plugin {

// Months and days as sent (14 months stay "14mo"), the nanoseconds split into h, m, s, ms, us and
// ns; parts that are zero are left out, and a duration of nothing is "0s". A negative duration is
// one "-" before the magnitudes. Fails when the three parts do not share one sign, which no CQL
// duration does.
sdk::errors::Result<std::string> DurationText(const stargate::Duration& d);

}  // namespace vontra::meridaldb::plugin

// The framer: turns the gateway's answer to one query into the query's frame "response": one typed
// field per result column, a warning notice per cell that could not be taken as it is, the
// executed statement and the preferred visualisation in the metadata, and, for time-series
// queries with a long result, the wide time series. Stateless; any thread may convert its own
// responses.
#pragma once

#include <memory>
#include <string_view>

#include "meridaldb/models/query_model.h"
#include "sdk/data/frame.h"
#include "sdk/errors/result.h"
#include "stargate/query.pb.h"

namespace vontra::meridaldb::plugin {

// Converts `response`. `raw_cql` is the statement as the user wrote it (it decides whether a time
// series is sorted first), `format` the query's format value before it is resolved, `executed_cql`
// the statement after macro expansion. Fails only when the wide reshaping does.
sdk::errors::Result<std::shared_ptr<sdk::data::Frame>> Frame(const stargate::Response& response,
                                                             std::string_view raw_cql,
                                                             const models::FormatValue& format,
                                                             std::string_view executed_cql);
// The same, taking the response's texts over instead of copying them.
sdk::errors::Result<std::shared_ptr<sdk::data::Frame>> Frame(stargate::Response&& response, std::string_view raw_cql,
                                                             const models::FormatValue& format,
                                                             std::string_view executed_cql);

// Whether a time series from this statement is sorted by time before it is reshaped: only when the
// statement does not order its rows itself ("order by", in any letter case).
bool shouldSort(std::string_view raw_cql);

// Sorts the frame's rows by its field named exactly "time", or else by its first time field; a
// frame with neither is left as it is.
void sortByTime(sdk::data::Frame& frame);

// The notice of a result that has more pages than the one the frame holds.
inline constexpr std::string_view kFirstPageOnlyNotice =
    "the result holds more rows than were returned: only its first page is shown";

}  // namespace vontra::meridaldb::plugin

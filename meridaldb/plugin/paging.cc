#include "meridaldb/plugin/paging.h"

#include <fmt/format.h>
#include <google/protobuf/arena.h>
#include <grpcpp/support/status.h>

#include <algorithm>
#include <chrono>

#include "sdk/errors/kinds.h"
#include "sdk/rpcstatus/rpc_status.h"
#include "sdk/status/error_with_source.h"

namespace vontra::meridaldb::plugin {

namespace errors = sdk::errors;

namespace {

std::string RowsShown(int64_t rows) { return rows == 1 ? "1 row is shown" : fmt::format("{} rows are shown", rows); }

// The failure of a query that got nothing before its deadline, whatever step the deadline cut (the
// gateway call, or the token request in front of it): the one the gateway call gives.
errors::Error NothingInTime(const errors::Error& failure) {
  if (errors::Is(failure, errors::DeadlineExceeded())) return failure;  // the caller's own deadline
  return errors::Errorf("failed to execute query: {}", sdk::backend::grpcplugin::FromGrpcStatus(grpc::Status(
                                                           grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded")));
}

}  // namespace

errors::Error FetchAllPages(const sdk::Context& ctx, const GatewayClient& client, const std::string& cql,
                            const models::QueryLimits& limits, FrameBuilder& builder) {
  const sdk::Clock::time_point deadline = client.Deadline(ctx);
  const auto caller_deadline = ctx.Deadline();
  const bool callers = caller_deadline && *caller_deadline <= deadline;

  stargate::Query query;
  query.set_cql(cql);
  query.mutable_parameters()->mutable_page_size()->set_value(limits.page_size);
  int64_t bytes = 0;
  bool renewed = false;
  bool reserved = false;
  while (true) {
    // One arena per page: the page is gone, at once, as soon as its rows are in the frame.
    google::protobuf::Arena arena;
    auto answer = client.ExecuteQuery(ctx, query, deadline, arena);
    if (!answer.ok()) {
      // A token that the gateway stops accepting mid-way (it expired) is renewed, once per query.
      if (!renewed && TokenRejected(answer.error()) && client.RenewToken()) {
        renewed = true;
        continue;
      }
      // The deadline passing after some pages came cuts the result; any other failure fails it.
      const bool late = sdk::Clock::now() >= deadline || errors::Is(answer.error(), errors::DeadlineExceeded());
      if (late && builder.rows() > 0) {
        builder.AddNotice(
            callers ? fmt::format("the result was cut at the request's deadline: {}", RowsShown(builder.rows()))
                    : fmt::format("the result was cut when the query's time limit of {:g} seconds passed: {}",
                                  std::chrono::duration<double>(limits.time_limit).count(), RowsShown(builder.rows())));
        return {};
      }
      return late ? NothingInTime(answer.error()) : answer.error();
    }
    stargate::Response& page = *answer->response;
    bytes += static_cast<int64_t>(answer->wire_bytes);
    const int64_t room = limits.max_rows - builder.rows();
    if (errors::Error err = builder.AddPage(page, room, answer->wire_bytes)) return sdk::status::PluginError(err);
    if (!page.has_result_set()) return {};

    const stargate::ResultSet& result = page.result_set();
    const bool more = result.has_paging_state() && !result.paging_state().value().empty();
    if (result.rows_size() > room || (more && builder.rows() >= limits.max_rows)) {
      builder.AddNotice(fmt::format("the result was cut at the row limit of {} rows (setting maxRows): {}",
                                    limits.max_rows, RowsShown(builder.rows())));
      return {};
    }
    if (!more) return {};
    // Pages follow: the columns take their room once, rather than moving every time they double.
    if (!reserved) builder.Reserve(limits.max_rows);
    reserved = true;
    if (bytes >= limits.max_bytes) {
      builder.AddNotice(fmt::format("the result was cut at the byte limit of {} bytes (setting maxBytes): {}",
                                    limits.max_bytes, RowsShown(builder.rows())));
      return {};
    }
    *query.mutable_parameters()->mutable_paging_state()->mutable_value() = result.paging_state().value();
  }
}

}  // namespace vontra::meridaldb::plugin

// MeridalDatasource: one configured MeridalDB data source as the host sees it. It answers health
// checks and data queries through the data source's one gateway connection, opened on the first
// call and closed by Dispose. Made by NewDatasource for the instance manager, which hands the same
// instance to every call for the data source, so calls enter it concurrently; its settings are
// read-only and its connection slot is serialised.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "meridaldb/models/settings.h"
#include "meridaldb/plugin/connect.h"
#include "meridaldb/plugin/secret_redactor.h"
#include "sdk/backend/instancemgmt/instance.h"
#include "sdk/backend/records/handler.h"
#include "sdk/backend/records/plugin_context.h"
#include "sdk/backend/records/query_data.h"
#include "sdk/backend/sqlutil/macros.h"
#include "sdk/context/context.h"
#include "sdk/errors/result.h"

namespace vontra::meridaldb::plugin {

// The statement a health check runs to see that the gateway answers.
inline constexpr char kHealthProbeCql[] = "select keyspace_name from system_schema.keyspaces;";

// This data source towards the macro expander: it brings no macros of its own, so only the default
// ones apply.
struct BaseDriver {
  sdk::data::sqlutil::Macros Macros() const { return {}; }
};

class MeridalDatasource final : public sdk::backend::instancemgmt::Instance,
                                public sdk::backend::QueryDataHandler,
                                public sdk::backend::CheckHealthHandler,
                                public sdk::backend::instancemgmt::InstanceDisposer {
 public:
  explicit MeridalDatasource(models::Settings settings)
      : settings_(std::move(settings)),
        redactor_(std::make_shared<SecretRedactor>(std::vector<std::string>{settings_.Token, settings_.Password})) {}

  // Checks that the settings name a gateway and its credentials, connects and runs the probe
  // statement. Every outcome is a result (OK or ERROR with its message), never an error.
  sdk::errors::Result<sdk::backend::CheckHealthResult> CheckHealth(
      const sdk::Context& ctx, const sdk::backend::CheckHealthRequest& req) override;

  // Runs the queries one after another, one response per reference ID (a later query with the same
  // ID replaces the earlier one's). Fails as a whole only when the connection cannot be made.
  sdk::errors::Result<std::shared_ptr<sdk::backend::QueryDataResponse>> QueryData(
      const sdk::Context& ctx, const sdk::backend::QueryDataRequest& req) override;

  // One query: its model, macros, gateway pages and frame. Every failure is in the response; the
  // gateway's and the macros' carry the source "downstream", a frame over its budget "plugin". No
  // error text shows the data source's secrets.
  sdk::backend::DataResponse query(const sdk::Context& ctx, const sdk::backend::PluginContext& pc,
                                   const sdk::backend::DataQuery& q);

  // Closes the gateway connection, if one was opened.
  void Dispose() override;

  const models::Settings& settings() const { return settings_; }

 private:
  sdk::backend::DataResponse runQuery(const sdk::Context& ctx, const sdk::backend::DataQuery& q);

  const models::Settings settings_;
  const std::shared_ptr<SecretRedactor> redactor_;
  ConnectionSlot conn_;
};

// The instance factory: loads the settings ("error reading settings: ..." when they cannot be read)
// and makes an instance without connecting.
sdk::errors::Result<sdk::backend::instancemgmt::InstancePtr> NewDatasource(
    const sdk::Context& ctx, const sdk::backend::DataSourceInstanceSettings& settings);

}  // namespace vontra::meridaldb::plugin

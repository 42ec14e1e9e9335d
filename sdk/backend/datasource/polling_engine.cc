/*
 * Puts the poll engine into gRPC's environment variable, without overwriting an existing value.
 */
#include "sdk/backend/datasource/polling_engine.h"

#include <cstdlib>

namespace vontra::sdk::backend::datasource {

void ChoosePollingEngine() { ::setenv(kPollStrategyVariable, kPollEngine, /*overwrite=*/0); }

}  // namespace vontra::sdk::backend::datasource

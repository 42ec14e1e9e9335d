/*
 * Builds InitialData only from text that IsValidJSON accepts; any other text gives an error.
 */
#include "sdk/backend/stream.h"

#include "sdk/backend/valid_json.h"

namespace vontra::sdk::backend {

errors::Result<InitialData> NewInitialData(std::string json) {
  if (!IsValidJSON(json)) return errors::New("invalid initial data");
  return InitialData(std::move(json));
}

}  // namespace vontra::sdk::backend

/*
 * Turns text into InitialData after a JSON check; as a friend it can reach the private
 * constructor.
 */
#include "sdk/backend/records/stream.h"

#include "sdk/data/json/json_valid.h"

namespace vontra::sdk::backend {

errors::Result<InitialData> NewInitialData(std::string json) {
  if (!data::IsValidJSON(json)) return errors::New("invalid initial data");
  return InitialData(std::move(json));
}

}  // namespace vontra::sdk::backend

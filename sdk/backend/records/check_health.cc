/*
 * Gives the text form of a health status: 1 becomes "OK", an unlisted 5 becomes "5".
 */
#include "sdk/backend/records/check_health.h"

namespace vontra::sdk::backend {

std::string String(HealthStatus status) {
  switch (status) {
    case HealthStatusUnknown:
      return "UNKNOWN";
    case HealthStatusOk:
      return "OK";
    case HealthStatusError:
      return "ERROR";
  }
  return std::to_string(static_cast<int>(status));
}

}  // namespace vontra::sdk::backend

/*
 * Reduces an error to one of three outcomes and gives each outcome its label.
 */
#include "sdk/status/request_status.h"

#include "sdk/status/error_classification.h"

namespace vontra::sdk::status {

std::string_view String(RequestStatus status) {
  switch (status) {
    case RequestStatusOK:
      return "ok";
    case RequestStatusCancelled:
      return "cancelled";
    case RequestStatusError:
      return "error";
  }
  // Reached only by a number that names no enumerator, which a cast from int can produce.
  return "";
}

RequestStatus RequestStatusFromError(const errors::Error& err) {
  if (!err) return RequestStatusOK;
  return IsCancelledError(err) ? RequestStatusCancelled : RequestStatusError;
}

}  // namespace vontra::sdk::status

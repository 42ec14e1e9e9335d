/*
 * Turns an admission operation into text: 1 gives "UPDATE", and a value without an enumerator,
 * such as 7, gives "7".
 */
#include "sdk/backend/records/admission.h"

namespace vontra::sdk::backend {

std::string String(AdmissionRequestOperation operation) {
  switch (operation) {
    case AdmissionRequestCreate:
      return "CREATE";
    case AdmissionRequestUpdate:
      return "UPDATE";
    case AdmissionRequestDelete:
      return "DELETE";
  }
  return std::to_string(static_cast<int32_t>(operation));
}

}  // namespace vontra::sdk::backend

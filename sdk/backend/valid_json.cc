#include "sdk/backend/valid_json.h"

#include <simdjson.h>

namespace vontra::sdk::backend {

bool IsValidJSON(std::string_view bytes) {
  // The DOM parser validates the whole document (structure, numbers, string escapes, UTF-8); the
  // on-demand parser would only look at what is read.
  simdjson::dom::parser parser;
  simdjson::padded_string padded(bytes);
  simdjson::dom::element root;
  return parser.parse(padded).get(root) == simdjson::SUCCESS;
}

}  // namespace vontra::sdk::backend

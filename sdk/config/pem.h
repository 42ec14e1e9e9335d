// PEM blocks (RFC 7468) and standard base64, as far as reading keys out of the host configuration
// needs them. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vontra::sdk::config {

struct PemBlock {
  std::string type;   // the label, e.g. "PRIVATE KEY"
  std::string bytes;  // the decoded body
};

// The first well-formed PEM block in `text`, or nullopt when there is none.
std::optional<PemBlock> DecodeFirstPemBlock(std::string_view text);

// Standard base64 with padding.
std::string Base64Encode(std::string_view bytes);
// Decodes standard base64, skipping ASCII white space; nullopt on any other fault.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace vontra::sdk::config

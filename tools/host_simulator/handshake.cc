/*
 * Turns the line a plugin prints at start into a checked Handshake. The line is split at its bars
 * and the fields are checked from left to right, so the error names the first one that is wrong.
 * The pieces are views into the caller's text until they are converted or copied into the result.
 * Target() then gives the address to dial and relies on the parser having refused an empty one.
 */
#include "tools/host_simulator/handshake.h"

#include <charconv>
#include <vector>

#include "sdk/errors/error.h"
#include "sdk/text/parse_bool.h"

namespace vontra::tools::host_simulator {

namespace errors = sdk::errors;

namespace {

// Empty fields are kept, so positions stay fixed: "a||b" gives three fields and an empty text
// gives one. The views are valid only as long as `text`'s characters are.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    const auto pos = text.find(sep);
    // Without a further separator `pos` is npos and this takes all that is left, so the last field
    // is stored before the return.
    out.push_back(text.substr(0, pos));
    if (pos == std::string_view::npos) return out;
    text.remove_prefix(pos + 1);
  }
}

// The whole field has to be the number: "1x" fails because reading stops at the x, "+1" because
// from_chars takes no plus sign, and a value too large for int through `ec`.
errors::Result<int> Number(std::string_view field, std::string_view what) {
  int value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || ec != std::errc() || end != field.data() + field.size()) {
    return errors::Errorf("handshake: {} {:?} is not a number", what, std::string(field));
  }
  return value;
}

}  // namespace

std::string Handshake::Target() const {
  if (network == "unix") return "unix:" + address;
  // ":7777" listens on every interface; the host dials it on this machine.
  return address.front() == ':' ? "127.0.0.1" + address : address;
}

errors::Result<std::string> DecodeBase64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned int bits = 0;
  int count = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      return errors::Errorf("invalid base64 character {:?}", c);
    // Each character adds 6 bits, and a byte is taken off the top once 8 are there. "TQ" is 19 and
    // 16: 19 * 64 + 16 = 1232 with 12 bits, and 1232 >> 4 = 77, the letter M. The 4 bits left over
    // are dropped. Being unsigned, `bits` may shift its used-up high bits out.
    bits = (bits << 6) | static_cast<unsigned int>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  // One character left over can never be a whole byte.
  if (count == 6) return errors::New("invalid base64 length");
  return out;
}

errors::Result<Handshake> ParseHandshake(std::string_view line, int expect_app_version) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  Handshake h;
  h.line = std::string(line);
  const auto fields = Split(line, '|');
  // Five fields come from a locator pointing at a standalone server: no certificate field.
  if (fields.size() < 5 || fields.size() > 7) {
    return errors::Errorf("handshake: expected 5, 6 or 7 fields separated by \"|\", got {} in {:?}", fields.size(),
                          h.line);
  }
  auto core = Number(fields[0], "core protocol version");
  if (!core.ok()) return core.error();
  if (*core != kCoreProtocolVersion) {
    return errors::Errorf("handshake: unsupported core protocol version {}, want {}", *core, kCoreProtocolVersion);
  }
  auto app = Number(fields[1], "application protocol version");
  if (!app.ok()) return app.error();
  if (*app != expect_app_version) {
    return errors::Errorf("handshake: the plugin chose application protocol version {}, the host offered {}", *app,
                          expect_app_version);
  }
  h.core_version = *core;
  h.app_version = *app;
  h.network = std::string(fields[2]);
  if (h.network != "unix" && h.network != "tcp") {
    return errors::Errorf("handshake: unsupported network {:?}", h.network);
  }
  h.address = std::string(fields[3]);
  if (h.address.empty()) return errors::New("handshake: empty address");
  h.protocol = std::string(fields[4]);
  if (h.protocol != "grpc") return errors::Errorf("handshake: unsupported transport protocol {:?}", h.protocol);
  // An empty sixth field is accepted and leaves server_cert_der empty, which stands for no TLS.
  if (fields.size() >= 6 && !fields[5].empty()) {
    auto der = DecodeBase64(fields[5]);
    if (!der.ok()) return errors::Wrapf(der.error(), "handshake: server certificate: {}", der.error());
    h.server_cert_der = std::move(*der);
  }
  h.standalone = fields.size() == 5;
  if (fields.size() == 7) {
    // A value that does not read as a boolean counts as false and does not refuse the line.
    h.multiplex = sdk::text::ParseBool(fields[6]).value_or(false);
  }
  return h;
}

}  // namespace vontra::tools::host_simulator

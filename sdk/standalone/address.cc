#include "sdk/standalone/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "sdk/errors/kinds.h"
#include "sdk/errors/quote.h"

namespace vontra::sdk::standalone {
namespace {

// The host part of "host:port" or "[host]:port"; the whole text when it has no port.
std::string_view HostOf(std::string_view address) {
  // Brackets protect the colons of an IPv6 host: "[::1]:7777" gives "::1". Without a closing
  // bracket the whole text is returned.
  if (address.starts_with('[')) {
    const auto close = address.find(']');
    return close == std::string_view::npos ? address : address.substr(1, close - 1);
  }
  const auto colon = address.rfind(':');
  return colon == std::string_view::npos ? address : address.substr(0, colon);
}

// A DNS name as a resolver takes it: labels of letters, digits, '-' and '_', joined by dots.
bool IsHostName(std::string_view host) {
  constexpr std::size_t kMaxHostNameBytes = 253;
  if (host.size() > kMaxHostNameBytes || host.starts_with('.') || host.find("..") != std::string_view::npos) {
    return false;
  }
  for (const char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

bool IsPort(std::string_view text) {
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return !text.empty() && std::isdigit(static_cast<unsigned char>(text.front())) && ec == std::errc() &&
         end == text.data() + text.size() && port >= 1 && port <= 65535;
}

errors::Error FreePortError(std::string_view op) {
  auto cause = errors::SystemCall(std::string(op), "", errors::Errno(errno));
  return errors::Wrapf(cause, "get free port: {}", cause);
}

}  // namespace

std::string AddressVariableName(std::string_view pluginID) {
  std::string name = "VT_PLUGIN_GRPC_ADDRESS_";
  for (const char c : pluginID) {
    // toupper is undefined for negative values, hence the cast. "acme-sql" ends the name as
    // "ACME_SQL".
    name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

std::optional<std::string> AddressFromEnvironment(std::string_view pluginID) {
  const char* value = std::getenv(AddressVariableName(pluginID).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

errors::Result<std::string> FreeLoopbackAddress() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return FreePortError("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one at bind; getsockname then reads the choice back into
  // `addr`.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The error is built before close, which may overwrite errno.
    auto err = FreePortError("bind");
    ::close(fd);
    return err;
  }
  ::close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

errors::Error CheckAddress(std::string_view address) {
  const auto colon = address.rfind(':');
  bool ok = colon != std::string_view::npos && IsPort(address.substr(colon + 1));
  if (ok) {
    const std::string_view host = address.substr(0, colon);
    if (host.starts_with('[') && host.ends_with(']') && host.size() > 2) {
      in6_addr v6{};
      ok = ::inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &v6) == 1;
    } else {
      ok = IsHostName(host);
    }
  }
  if (ok) return {};
  return errors::Errorf("invalid standalone address {}: want host:port", errors::Quote(address));
}

bool IsLoopbackAddress(std::string_view address) {
  const std::string host(HostOf(address));
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::string ListenTarget(std::string_view address) {
  // ":7777" becomes "[::]:7777".
  if (HostOf(address).empty()) return "[::]" + std::string(address);
  return std::string(address);
}

}  // namespace vontra::sdk::standalone

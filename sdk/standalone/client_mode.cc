#include "sdk/standalone/client_mode.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <filesystem>

#include "sdk/buildinfo/command_line.h"
#include "sdk/errors/kinds.h"
#include "sdk/standalone/address.h"
#include "sdk/standalone/console.h"
#include "sdk/standalone/standalone_files.h"
#include "sdk/standalone/text_file.h"

namespace vontra::sdk::standalone {
namespace {

namespace fs = std::filesystem;

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kSpace);
  // An all-blank text must leave here, since the length below needs a valid first position. For "
  // 42\n" it is 2 - 1 + 1 = 2.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// A decimal integer with an optional sign, as a pid file may hold one.
errors::Result<long long> ParseDecimal(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes a '-' but no '+', so one plus sign is removed by hand; a second one is a
  // syntax error.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  long long value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || digits.starts_with("+") || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
      end != digits.data() + digits.size()) {
    return errors::Errorf("parsing \"{}\": invalid syntax", text);
  }
  // The result is later narrowed to int. Without this check 4294967297 would turn into process 1.
  if (ec == std::errc::result_out_of_range || value > INT_MAX || value < INT_MIN) {
    return errors::Errorf("parsing \"{}\": value out of range", text);
  }
  return value;
}

// The trimmed content of `path`, or nullopt when the file is missing.
errors::Result<std::optional<std::string>> ReadTrimmed(const std::string& path) {
  auto text = ReadTextFile(path, kMaxStandaloneFileBytes);
  if (!text.ok()) {
    // A missing file is an ordinary answer here, kept apart from a file that exists but cannot be
    // read.
    if (IsNotExist(text.error())) return std::optional<std::string>();
    return text.error();
  }
  return std::optional<std::string>(std::string(Trim(*text)));
}

}  // namespace

const errors::Error& ErrStandaloneFileNotFound() {
  // One shared instance, so that ClientModeEnabled can recognise this very error with SameAs.
  static const errors::Error err = errors::New("standalone.txt file not found");
  return err;
}

errors::Result<ClientMode> ReadClientMode(const std::string& dir, const std::optional<std::string>& given) {
  ClientMode mode;
  if (given) {
    mode.address = *given;
  } else {
    auto address = ReadTrimmed(dir + "/" + kAddressFile);
    if (!address.ok()) return errors::Wrapf(address.error(), "read standalone file: {}", address.error());
    if (!*address || (*address)->empty()) return ErrStandaloneFileNotFound();
    mode.address = **address;
  }
  if (mode.address.empty()) return errors::New("address is empty");
  // The address goes into the handshake line as it is.
  if (errors::Error bad = CheckAddress(mode.address)) return bad;

  auto pid_text = ReadTrimmed(dir + "/" + kPidFile);
  if (!pid_text.ok()) return errors::Wrapf(pid_text.error(), "read pid file: {}", pid_text.error());
  if (!*pid_text || (*pid_text)->empty()) return mode;
  auto pid = ParseDecimal(**pid_text);
  if (!pid.ok()) return errors::Wrapf(pid.error(), "could not parse pid: {}", pid.error());
  mode.pid = static_cast<int>(*pid);
  if (mode.pid == 0) return mode;
  // A negative number names a process group, never the server.
  if (mode.pid < 0 || ::kill(mode.pid, 0) != 0) return errors::New("standalone server is not running");
  return mode;
}

errors::Result<std::string> ExecutableDir() {
  const std::vector<std::string> args = buildinfo::ProcessArguments();
  if (args.empty() || args.front().empty()) return errors::New("cannot find executable path");
  std::string_view start = args.front();
  fs::path path;
  if (start.find('/') == std::string_view::npos) {
    // Found through PATH: only the system knows which file runs.
    std::error_code ec;
    path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return errors::New("cannot find executable path");
  } else if (start.starts_with('/')) {
    path = start;
  } else {
    // A relative path is resolved against the current directory, so this must run before the
    // process changes it. "./bin/plugin" started in /srv gives /srv/bin.
    if (start.starts_with("./")) start.remove_prefix(2);
    std::error_code ec;
    path = fs::current_path(ec) / start;
    if (ec) return errors::New("cannot find executable path");
  }
  // Normalising is purely textual: ".." is folded, but a symbolic link in the start path is not
  // followed.
  return path.lexically_normal().parent_path().string();
}

std::optional<ClientMode> ClientModeEnabled(std::string_view pluginID) {
  auto dir = ExecutableDir();
  if (!dir.ok()) {
    StandardLogError(dir.error());
    return std::nullopt;
  }
  auto mode = ReadClientMode(*dir, AddressFromEnvironment(pluginID));
  if (mode.ok()) return *mode;
  // Having no address file is the normal start and stays silent.
  if (!mode.error().SameAs(ErrStandaloneFileNotFound())) StandardLogError(mode.error());
  return std::nullopt;
}

}  // namespace vontra::sdk::standalone

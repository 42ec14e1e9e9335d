/*
 * Writes and deletes the address and pid files under fixed names in the given directory. Writing
 * goes through WriteTextFile, which replaces earlier content, so a leftover from a previous run
 * need not be removed first.
 */
#include "sdk/standalone/standalone_files.h"

#include <unistd.h>

#include <cerrno>

#include "sdk/errors/kinds.h"
#include "sdk/standalone/text_file.h"

namespace vontra::sdk::standalone {
namespace {

constexpr unsigned kFileMode = 0600;

errors::Error Remove(const std::string& path) {
  // ENOENT counts as success, so cleanup may run twice or before the file was made.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errors::SystemCall("remove", path, errors::Errno(errno));
  return {};
}

}  // namespace

errors::Error CreateStandaloneAddressFile(std::string_view address, const std::string& dir) {
  return WriteTextFile(dir + "/" + kAddressFile, address, kFileMode);
}

errors::Error CreateStandalonePIDFile(int pid, const std::string& dir) {
  return WriteTextFile(dir + "/" + kPidFile, std::to_string(pid), kFileMode);
}

errors::Error CleanupStandaloneAddressFile(const std::string& dir) { return Remove(dir + "/" + kAddressFile); }

errors::Error CleanupStandalonePIDFile(const std::string& dir) { return Remove(dir + "/" + kPidFile); }

}  // namespace vontra::sdk::standalone

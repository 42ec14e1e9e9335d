/*
 * Finds a free path for the plugin's socket, builds its address and controls which users can reach
 * it. The directory from SocketDirectory feeds NewSocketPath, whose result already meets the
 * length limit that UnixAddress enforces. SetSocketAccess takes the ID that LookupGroupID yields
 * and needs the socket file to exist, so it belongs after the bind.
 */
#include "sdk/backend/grpcplugin/unix_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "sdk/backend/grpcplugin/handshake.h"
#include "sdk/errors/kinds.h"
#include "sdk/errors/quote.h"

namespace vontra::sdk::backend::grpcplugin {
namespace {

// sun_path holds the path and its terminating NUL.
constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un{}.sun_path) - 1;

}  // namespace

errors::Result<sockaddr_un> UnixAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() > kMaxSocketPath) return errors::Errorf("socket path {} is too long", path);
  // The extra byte is the terminating NUL. With the 108-byte sun_path of Linux, a path of 107
  // characters is the longest that passes and fills the array exactly.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

std::string SocketDirectory(const char* configured) {
  if (configured != nullptr && *configured != '\0') return configured;
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return tmp;
  return "/tmp";
}

errors::Result<std::string> NewSocketPath(const std::string& dir) {
  std::random_device seed;
  std::mt19937 rng(seed());
  std::string base = dir;
  if (!base.empty() && base.back() != '/') base += '/';
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::string path = base + "plugin" + std::to_string(static_cast<std::uint32_t>(rng()));
    // O_EXCL makes the check and the creation one step, so an existing file or symbolic link is
    // never opened. Only a name collision leads to another attempt; other errors, such as a
    // missing directory, return at once.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errors::SystemCall("open", path, errors::Errno(errno));
    }
    ::close(fd);
    // The placeholder has to go, since bind fails when the path already exists. The length check
    // comes after, so a path that is too long leaves no file behind.
    if (::unlink(path.c_str()) != 0) return errors::SystemCall("remove", path, errors::Errno(errno));
    if (path.size() > kMaxSocketPath) {
      return errors::Errorf("socket path {} is longer than {} bytes", errors::Quote(path), kMaxSocketPath);
    }
    return path;
  }
  return errors::Errorf("no unused socket name found in {}", errors::Quote(dir));
}

errors::Result<gid_t> LookupGroupID(const std::string& group) {
  // A number too large for a group ID is tried as a name, as any other text.
  if (!group.empty() && std::all_of(group.begin(), group.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // strtoull reports overflow through errno and does not clear it on success.
    errno = 0;
    char* end = nullptr;
    const unsigned long long id = std::strtoull(group.c_str(), &end, 10);
    // The highest gid_t value tells chown to leave the group unchanged, so it is not taken as an
    // ID. With a 32-bit gid_t, 4294967294 is accepted and 4294967295 goes on to the name lookup.
    if (errno == 0 && *end == '\0' && id < static_cast<gid_t>(-1)) return static_cast<gid_t>(id);
  }

  long size_hint = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 1024);
  struct group entry {};
  struct group* found = nullptr;
  int rc = 0;
  // The system's size is only a hint and may be absent. A buffer that proves too small is doubled,
  // from 1024 to 2048 and so on, until the entry fits.
  while ((rc = ::getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0) {
    const errors::Error cause = errors::Errno(rc);
    return errors::Wrapf(cause, "failed to find gid from {}: {}", errors::Quote(group), cause);
  }
  // A zero return code with no entry means the lookup worked but the group does not exist.
  if (found == nullptr) {
    const errors::Error cause = errors::Errorf("group: unknown group {}", group);
    return errors::Wrapf(cause, "failed to find gid from {}: {}", errors::Quote(group), cause);
  }
  return found->gr_gid;
}

// Masks everything except owner read and write: a requested 0777 becomes 0600. umask returns the
// previous mask, which the destructor puts back.
OwnerOnlyUmask::OwnerOnlyUmask() : saved_(::umask(0177)) {}

OwnerOnlyUmask::~OwnerOnlyUmask() { ::umask(saved_); }

errors::Error SetSocketAccess(const std::string& path, std::optional<gid_t> group) {
  if (group) {
    int rc = 0;
    do {
      // The group is set before the mode is widened, so 0660 never opens the socket to the group
      // it had before. The uid of -1 leaves the owner as it is.
      rc = ::chown(path.c_str(), static_cast<uid_t>(-1), *group);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return errors::SystemCall("chown", path, errors::Errno(errno));
  }
  const mode_t mode = group ? 0660 : 0600;
  if (::chmod(path.c_str(), mode) != 0) return errors::SystemCall("chmod", path, errors::Errno(errno));
  return {};
}

void RemoveSocketFile(const std::string& path) {
  struct stat st {};
  // lstat does not follow symbolic links, so a link that points to a socket is left in place.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
}

}  // namespace vontra::sdk::backend::grpcplugin

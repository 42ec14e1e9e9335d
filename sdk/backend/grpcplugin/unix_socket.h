// Where the plugin's Unix socket lives and who may connect to it: a fresh path in the socket
// directory, and the group and mode the host asks for. Functions over the file system; any thread
// may call them.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <string>

#include "sdk/errors/result.h"

namespace vontra::sdk::backend::grpcplugin {

// `configured` (PLUGIN_UNIX_SOCKET_DIR) when not empty, else the system's temporary directory
// (TMPDIR, else /tmp).
std::string SocketDirectory(const char* configured);

// The socket address of `path`; an error when the path does not fit.
errors::Result<sockaddr_un> UnixAddress(const std::string& path);

// A path in `dir` where nothing exists: a temporary file whose name begins with "plugin" and
// random digits is created there, closed and deleted, so the socket can be bound in its place.
errors::Result<std::string> NewSocketPath(const std::string& dir);

// The group ID named by `group`: a decimal ID as it is, else a group name looked up in the group
// database ("failed to find gid from %q: %w" when that fails).
errors::Result<gid_t> LookupGroupID(const std::string& group);

// While it lives, files the process creates (the socket gRPC binds among them) are made for the
// owner only, whatever the umask was: nobody else may connect to the socket before its mode is set.
// The umask is process-wide; make one only while no other thread creates files that others must
// read.
class OwnerOnlyUmask {
 public:
  OwnerOnlyUmask();
  ~OwnerOnlyUmask();
  OwnerOnlyUmask(const OwnerOnlyUmask&) = delete;
  OwnerOnlyUmask& operator=(const OwnerOnlyUmask&) = delete;

 private:
  mode_t saved_;
};

// Who may connect to the socket at `path`: the owner only (mode 0600), or with `group` the owner
// and that group (the group set, retried while interrupted, then mode 0660).
errors::Error SetSocketAccess(const std::string& path, std::optional<gid_t> group);

// Deletes `path` when it is a socket; anything else there is left alone.
void RemoveSocketFile(const std::string& path);

}  // namespace vontra::sdk::backend::grpcplugin

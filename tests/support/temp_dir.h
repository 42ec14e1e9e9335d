// TempDir: a fresh directory under /tmp, removed with everything in it when the object goes.
// The prefix stays short by default: plugins put their Unix sockets in such directories, and a
// socket path has little room.
#pragma once

#include <string>
#include <vector>

namespace vontra::test_support {

class TempDir {
 public:
  // Throws std::runtime_error when the directory cannot be made.
  explicit TempDir(const std::string& prefix = "vtp");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The names of the entries in the directory.
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

}  // namespace vontra::test_support

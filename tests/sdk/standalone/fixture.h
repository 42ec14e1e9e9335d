// A scratch directory for the standalone-mode tests, with files written by relative path.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vontra::sdk::standalone {

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/vontra-standalone-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes `text` to `rel`, making the directories on the way.
  void Write(const std::string& rel, const std::string& text) const {
    const std::filesystem::path file = *this / rel;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(*this / rel); }

 private:
  std::string path_;
};

}  // namespace vontra::sdk::standalone

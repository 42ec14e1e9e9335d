/*
 * Finds the directory whose manifest carries a given plugin ID by a depth-first walk in name
 * order. The search root is worked out from the working directory separately, and the walk stops
 * at the first match, the first file system error or the entry limit.
 */
#include "sdk/standalone/plugin_dir.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "sdk/errors/kinds.h"
#include "sdk/standalone/manifest.h"

namespace vontra::sdk::standalone {
namespace {

namespace fs = std::filesystem;

// Holds the state of one search; the count and the result are not reset, so each search needs a
// new object. The plugin ID is a view that must outlive it.
class Walk {
 public:
  Walk(std::string root, std::string_view plugin_id) : root_(std::move(root)), plugin_id_(plugin_id) {}

  // Visits `dir`'s entries; true once the manifest is found (in found_).
  errors::Result<bool> Visit(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      // The count runs over the whole tree, not per directory.
      if (++visited_ > kMaxWalkEntries) {
        return errors::Errorf("more than {} entries below {}", kMaxWalkEntries, root_);
      }
      entries.push_back(*it);
    }
    if (ec) return errors::SystemCall("open", dir.string(), errors::Errno(ec.value()));
    // Sorting makes the result independent of the order on disk. A subdirectory "a" is searched
    // before "plugin.json" beside it.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename().native() < b.path().filename().native(); });
    for (const auto& entry : entries) {
      // Links are not followed, so a linked directory is not entered and cannot cause a cycle.
      const auto status = entry.symlink_status(ec);
      if (ec) return errors::SystemCall("lstat", entry.path().string(), errors::Errno(ec.value()));
      if (fs::is_directory(status)) {
        auto found = Visit(entry.path());
        if (!found.ok() || *found) return found;
        continue;
      }
      if (entry.path().filename() != kManifestFile) continue;
      auto id = GetStringValueFromJSON(entry.path().string(), "id");
      // An unreadable manifest or another ID does not end the walk.
      if (id.ok() && *id == plugin_id_) {
        found_ = dir.string();
        return true;
      }
    }
    return false;
  }

  const std::string& found() const { return found_; }

 private:
  std::string root_;
  std::string_view plugin_id_;
  std::size_t visited_ = 0;
  std::string found_;
};

}  // namespace

std::string PluginSearchRoot(const std::string& cwd) {
  fs::path dir = fs::path(cwd).lexically_normal();
  if (!dir.has_filename()) dir = dir.parent_path();  // "/src/pkg/" names "/src/pkg"
  // From /src/pkg the root is /src/dist when that exists, else /src.
  if (dir.filename() == "pkg") dir = dir.parent_path();
  std::error_code ec;
  if (fs::is_directory(dir / "dist", ec)) dir /= "dist";
  return dir.string();
}

errors::Result<std::optional<std::string>> FindPluginDir(const std::string& root, std::string_view pluginID) {
  Walk walk(root, pluginID);
  auto found = walk.Visit(root);
  if (!found.ok()) return found.error();
  // No match is an empty value, not an error.
  if (!*found) return std::optional<std::string>();
  return std::optional<std::string>(walk.found());
}

}  // namespace vontra::sdk::standalone

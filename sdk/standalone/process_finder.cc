#include "sdk/standalone/process_finder.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <exception>
#include <filesystem>
#include <optional>

#include "sdk/errors/kinds.h"
#include "sdk/errors/quote.h"
#include "sdk/standalone/console.h"
#include "sdk/standalone/manifest.h"
#include "sdk/standalone/text_file.h"

namespace vontra::sdk::standalone {
namespace {

namespace fs = std::filesystem;

// /proc/<pid>/status is a few kilobytes.
constexpr std::size_t kMaxStatusBytes = 64 * 1024;

// The file a copy must run: its identity now, and its path for copies started before a rebuild
// replaced it (the system then names their executable "<path> (deleted)").
struct Target {
  dev_t dev;
  ino_t ino;
  std::string replaced_name;
};

errors::Result<Target> TargetOf(const std::string& executable) {
  struct stat st {};
  if (::stat(executable.c_str(), &st) != 0) return errors::SystemCall("stat", executable, errors::Errno(errno));
  std::error_code ec;
  const fs::path canonical = fs::canonical(executable, ec);
  if (ec) return errors::SystemCall("realpath", executable, errors::Errno(ec.value()));
  return Target{st.st_dev, st.st_ino, canonical.string() + " (deleted)"};
}

// The real user of process `pid`, from the "Uid:" line of its status.
std::optional<uid_t> RealUserOf(int pid) {
  auto status = ReadTextFile("/proc/" + std::to_string(pid) + "/status", kMaxStatusBytes);
  if (!status.ok()) return std::nullopt;
  const auto line = status->find("\nUid:");
  if (line == std::string::npos) return std::nullopt;
  const char* p = status->data() + line + 5;
  const char* end = status->data() + status->size();
  while (p < end && (*p == '\t' || *p == ' ')) ++p;
  uid_t uid = 0;
  if (std::from_chars(p, end, uid).ec != std::errc()) return std::nullopt;
  return uid;
}

bool RunsTarget(int pid, const Target& target) {
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  struct stat st {};
  bool same = ::stat(exe.c_str(), &st) == 0 && st.st_dev == target.dev && st.st_ino == target.ino;
  if (!same) {
    std::error_code ec;
    const fs::path link = fs::read_symlink(exe, ec);
    same = !ec && link.string() == target.replaced_name;
  }
  return same && RealUserOf(pid) == ::getuid();
}

// Process descriptors through the system calls themselves: the C library's declarations of these
// are not usable from C++ everywhere.
int PidfdOpen(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int fd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0));
}

// A process that we signal, held by a descriptor so that its ID cannot meanwhile name another.
struct Held {
  int pid;
  int fd;
};

bool Exited(const Held& process) {
  pollfd p{.fd = process.fd, .events = POLLIN, .revents = 0};
  return ::poll(&p, 1, 0) > 0;
}

void Signal(const Held& process, int signal) {
  if (PidfdSendSignal(process.fd, signal) != 0 && errno != ESRCH) {
    const auto err = errors::SystemCall("kill", std::to_string(process.pid), errors::Errno(errno));
    StandardLogError(err);
  }
}

// The file that the manifest's `executable` names in `dir`, when it is a regular file inside `dir`
// once every link is resolved. Anything else would be another program, whose processes are not
// ours to end.
errors::Result<std::string> ExecutableInside(const std::string& dir, const std::string& executable) {
  auto outside = [&] {
    return errors::Errorf("the executable {} in plugin.json is not a file inside the plugin directory {}",
                          errors::Quote(executable), dir);
  };
  if (fs::path(executable).is_absolute()) return outside();
  const std::string path = dir + "/" + executable;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errors::SystemCall("stat", path, errors::Errno(errno));
  std::error_code ec;
  const fs::path real_dir = fs::canonical(dir, ec);
  if (ec) return errors::SystemCall("realpath", dir, errors::Errno(ec.value()));
  const fs::path real = fs::canonical(path, ec);
  if (ec) return errors::SystemCall("realpath", path, errors::Errno(ec.value()));
  const std::string inside = real_dir.string() + "/";
  if (!S_ISREG(st.st_mode) || !real.string().starts_with(inside)) return outside();
  return real.string();
}

}  // namespace

errors::Result<std::vector<int>> FindProcessesRunning(const std::string& executable) {
  auto target = TargetOf(executable);
  if (!target.ok()) return target.error();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return errors::SystemCall("open", "/proc", errors::Errno(errno));
  std::vector<int> pids;
  const int self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    int pid = 0;
    const std::string_view name = entry->d_name;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0 || pid == self) continue;
    if (RunsTarget(pid, *target)) pids.push_back(pid);
  }
  ::closedir(proc);
  return pids;
}

void EndProcesses(const std::string& executable, const std::vector<int>& pids, std::chrono::milliseconds grace) {
  auto target = TargetOf(executable);
  if (!target.ok()) return;
  std::vector<Held> held;
  for (const int pid : pids) {
    const int fd = PidfdOpen(pid);
    if (fd < 0) continue;  // already gone
    // Checked again now that the ID is held: it may have been reused since the search.
    if (!RunsTarget(pid, *target)) {
      ::close(fd);
      continue;
    }
    StandardLog(fmt::format("Killing process: {}", pid));
    held.push_back({pid, fd});
    Signal(held.back(), SIGTERM);
  }
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (const Held& process : held) {
    pollfd p{.fd = process.fd, .events = POLLIN, .revents = 0};
    const auto left = deadline - std::chrono::steady_clock::now();
    const auto ms = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count(), 0);
    while (::poll(&p, 1, static_cast<int>(ms)) < 0 && errno == EINTR) {
    }
  }
  for (const Held& process : held) {
    if (!Exited(process)) Signal(process, SIGKILL);
    ::close(process.fd);
  }
}

void FindAndKillCurrentPlugin(const std::string& dir) {
  try {
    auto executable = GetExecutableFromPluginJSON(dir);
    if (!executable.ok()) {
      WriteStdout("missing executable in plugin.json (standalone)");
      return;
    }
    auto path = ExecutableInside(dir, *executable);
    if (!path.ok()) {
      WriteStdout(fmt::format("Error finding processes {}\n", path.error()));
      return;
    }
    auto pids = FindProcessesRunning(*path);
    if (!pids.ok()) {
      WriteStdout(fmt::format("Error finding processes {}\n", pids.error()));
      return;
    }
    EndProcesses(*path, *pids, kTerminateGrace);
  } catch (const std::exception& e) {
    WriteStdout(fmt::format("Error finding processes {}\n", e.what()));
  }
}

}  // namespace vontra::sdk::standalone

/*
 * Reads and writes whole files through raw descriptors, retrying calls that a signal interrupts.
 * Both functions hold the descriptor in an Fd, so an early error return still closes it, and each
 * error carries the errno, which IsNotExist later looks for.
 */
#include "sdk/standalone/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sdk/errors/kinds.h"

namespace vontra::sdk::standalone {
namespace {

// Closes the descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, for a writer that must see the close succeed.
  int Close() {
    const int rc = ::close(fd_);
    // Cleared whatever close returned, so the destructor cannot close the number again after
    // another file has taken it.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace

errors::Result<std::string> ReadTextFile(const std::string& path, std::size_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errors::SystemCall("open", path, errors::Errno(errno));
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::SystemCall("read", path, errors::Errno(errno));
    if (n == 0) return text;
    // Tested before appending, so `text` never exceeds `limit`: with 10000, after two reads of
    // 4096 bytes a third of 1808 still fits and one of 1809 fails.
    if (text.size() + static_cast<std::size_t>(n) > limit) {
      return errors::Errorf("read {}: larger than {} bytes", path, limit);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

errors::Error WriteTextFile(const std::string& path, std::string_view text, unsigned mode) {
  // The umask may clear bits of `mode` for a new file, so the fchmod below settles it before any
  // text is written.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return errors::SystemCall("open", path, errors::Errno(errno));
  // An existing file keeps its mode through open; the files of this mode are never shared.
  if (::fchmod(fd.get(), mode) != 0) return errors::SystemCall("chmod", path, errors::Errno(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text; `done` marks where the next one goes on.
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::SystemCall("write", path, errors::Errno(errno));
    done += static_cast<std::size_t>(n);
  }
  if (fd.Close() != 0) return errors::SystemCall("close", path, errors::Errno(errno));
  return {};
}

bool IsNotExist(const errors::Error& err) { return errors::Is(err, errors::Errno(ENOENT)); }

}  // namespace vontra::sdk::standalone

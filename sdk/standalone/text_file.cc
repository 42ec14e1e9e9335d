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
  // Without blocking: opening a FIFO planted in a file's place must not wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return errors::SystemCall("open", path, errors::Errno(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errors::SystemCall("stat", path, errors::Errno(errno));
  if (!S_ISREG(st.st_mode)) return errors::SystemCall("read", path, errors::New("not a regular file"));
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::SystemCall("read", path, errors::Errno(errno));
    if (n == 0) return text;
    if (text.size() + static_cast<std::size_t>(n) > limit) {
      return errors::Errorf("read {}: larger than {} bytes", path, limit);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

errors::Error WriteTextFile(const std::string& path, std::string_view text, unsigned mode) {
  // A new file beside the old one, renamed over it: whatever stood at `path` (a link planted
  // there, say) is replaced, never written through. The new name cannot be anything planted
  // either: mkostemp creates it exclusively.
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "/." + base + ".XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return errors::SystemCall("open", path, errors::Errno(errno));
  auto fail = [&](const char* op) {
    const int code = errno;
    ::unlink(temp.c_str());
    return errors::SystemCall(op, path, errors::Errno(code));
  };
  if (::fchmod(fd.get(), mode) != 0) return fail("chmod");
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    done += static_cast<std::size_t>(n);
  }
  if (fd.Close() != 0) return fail("close");
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("rename");
  return {};
}

bool IsNotExist(const errors::Error& err) { return errors::Is(err, errors::Errno(ENOENT)); }

}  // namespace vontra::sdk::standalone

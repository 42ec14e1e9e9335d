#include "sdk/backend/log/sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vontra::sdk::backend::log {

FdSink::FdSink(int fd) : fd_(fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0)) {}

FdSink::~FdSink() {
  if (fd_ >= 0) close(fd_);
}

void FdSink::Write(std::string_view line) {
  if (fd_ < 0) return;
  // One write normally takes the whole line; only a partial write or a signal needs another.
  while (!line.empty()) {
    ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace vontra::sdk::backend::log

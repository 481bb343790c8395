#include "lib/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "lib/fd.hpp"

namespace qv {

Status write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok_status();
}

Status sync_directory(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return AppError::io_errno(errno);
  // Some file systems cannot sync a directory at all; the rename itself has happened.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return AppError::io_errno(errno);
  return ok_status();
}

}  // namespace qv

#include "store/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lib/fd.hpp"

namespace qv {

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp.replace_extension("json.tmp");
  return tmp;
}

namespace {

Status write_all(int fd, std::string_view bytes) {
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

// A rename is only durable once the directory that holds the entry is on disk too.
Status sync_directory(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return AppError::io_errno(errno);
  // Some file systems cannot sync a directory at all; the rename itself has happened.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return AppError::io_errno(errno);
  return ok_status();
}

}  // namespace

Status replace_file_contents(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path tmp = temp_path_for(target);
  {
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return AppError::io_errno(errno);
    QV_CHECK(write_all(fd.get(), bytes));
    // Without this, a crash soon after the rename can leave the target empty or cut short, and an
    // unreadable catalogue stops every launch.
    if (::fsync(fd.get()) != 0) return AppError::io_errno(errno);
    if (::close(fd.release()) != 0) return AppError::io_errno(errno);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) return AppError::io_errno(errno);
  return sync_directory(target.parent_path());
}

}  // namespace qv

#include "store/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lib/fd.hpp"
#include "lib/file_io.hpp"

namespace qv {

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp.replace_extension("json.tmp");
  return tmp;
}

Status replace_file_contents(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path tmp = temp_path_for(target);
  {
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return AppError::io_errno(errno);
    QV_CHECK(write_all_fd(fd.get(), bytes));
    // Without this, a crash soon after the rename can leave the target empty or cut short, and an
    // unreadable catalogue stops every launch.
    if (::fsync(fd.get()) != 0) return AppError::io_errno(errno);
    if (::close(fd.release()) != 0) return AppError::io_errno(errno);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) return AppError::io_errno(errno);
  return sync_directory(target.parent_path());
}

}  // namespace qv

/*
 * Stages a download beside the program it will replace, holds a lock on it, and finally renames it
 * over the program. An empty path_ means that the staged file has no name yet, and both replace
 * and the destructor act on that. Named files follow one pattern, the staged prefix plus six
 * letters or digits, by which sweep_stale_downloads finds leftovers; the lock tells it which of
 * them are still in use.
 */
#include "shell/updater/program_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "lib/file_io.hpp"
#include "lib/random.hpp"

namespace qv {
namespace {

// Must equal the number of X's in the mkostemp pattern, or the sweep would no longer recognise
// those files.
constexpr size_t kSuffixLength = 6;

std::string staged_prefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + ".update-";
}

// Matches the exact length and alphabet, so for a program "prog" the name ".prog.update-aB3xY9" is
// ours while ".prog.update-old.tar" is left alone.
bool is_staged_name(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kSuffixLength || !name.starts_with(prefix)) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

Result<std::string> random_suffix() {
  static constexpr std::string_view kChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::array<uint8_t, kSuffixLength> raw{};
  QV_CHECK(fill_random(raw));
  std::string out;
  // With 62 characters, byte 200 gives index 200 - 186 = 14, an 'o'. The name only has to be free,
  // and replace tries another on a clash.
  for (uint8_t b : raw) out += kChars[b % kChars.size()];
  return out;
}

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

// A locked file belongs to a download under way in some process; the lock ends with it.
bool lock(int fd) {
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

Result<FileIdentity> identify_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return AppError::io_errno(errno);
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_mode & 07777};
}

Result<StagedFile> StagedFile::create_beside(const std::filesystem::path& target) {
  const std::filesystem::path dir = target.parent_path();
  // O_EXCL is left out on purpose: with O_TMPFILE it would forbid the linkat that later gives the
  // file its name.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    UniqueFd owned(fd);
    if (!lock(fd)) return AppError::io_errno(errno);
    return StagedFile(std::move(owned), {});
  }
  // These errors mean that the kernel or the file system has no O_TMPFILE. Others, such as a
  // missing permission, are returned, since a named file would not help there.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return AppError::io_errno(errno);
  std::string pattern = (dir / (staged_prefix(target) + "XXXXXX")).string();
  // mkostemp creates exclusively with mode 600.
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return AppError::io_errno(errno);
  // mkostemp has written the real name into `pattern`. Ownership is taken before locking, so a
  // failed lock removes the file through the destructor.
  StagedFile staged(UniqueFd(fd), std::move(pattern));
  if (!lock(fd)) return AppError::io_errno(errno);
  return staged;
}

StagedFile::~StagedFile() {
  // Removes a named file that never reached its target. An unnamed one disappears when its
  // descriptor closes.
  if (!path_.empty()) ::unlink(path_.c_str());
}

Status StagedFile::replace(const std::filesystem::path& target, mode_t mode) {
  // The content must be on disk before the rename; otherwise a crash could leave the program's
  // name on an incomplete file.
  if (::fsync(fd_.get()) != 0 || ::fchmod(fd_.get(), mode) != 0) return AppError::io_errno(errno);
  const std::filesystem::path dir = target.parent_path();
  if (path_.empty()) {
    // linkat cannot replace a name, so the file is named beside the target, then renamed.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
    // Tries up to eleven random names, and only while the name is taken. AT_SYMLINK_FOLLOW makes
    // linkat link the open file behind the /proc entry instead of the entry itself.
    for (int attempt = 0; path_.empty(); ++attempt) {
      QV_TRY(std::string suffix, random_suffix());
      std::string name = (dir / (staged_prefix(target) + suffix)).string();
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        path_ = std::move(name);
      else if (errno != EEXIST || attempt == 10)
        return AppError::io_errno(errno);
    }
  }
  if (::rename(path_.c_str(), target.c_str()) != 0) return AppError::io_errno(errno);
  path_.clear();
  return sync_directory(dir);
}

void sweep_stale_downloads(const std::filesystem::path& target) {
  if (target.empty()) return;
  const std::string prefix = staged_prefix(target);
  const std::filesystem::path dir = target.parent_path();
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return;
  // closedir will close the listing's descriptor, so it gets a duplicate and dir_fd stays open for
  // the calls relative to the folder.
  UniqueFd listing_fd(::fcntl(dir_fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!listing_fd) return;
  std::unique_ptr<DIR, DirClose> listing(::fdopendir(listing_fd.get()));
  if (!listing) return;
  listing_fd.release();  // the listing owns it now
  while (dirent* e = ::readdir(listing.get())) {
    const std::string name = e->d_name;
    if (!is_staged_name(name, prefix)) continue;
    // O_NONBLOCK keeps a FIFO with a matching name from hanging the start of the program, and
    // O_NOFOLLOW refuses symbolic links.
    UniqueFd fd(::openat(dir_fd.get(), name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {
    }, named{};
    // Locking comes last, once the file is known to be a regular one of ours. The lock is then
    // held until `fd` closes at the end of this pass, so it covers the unlink.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        !lock(fd.get()))
      continue;
    // Still the file that was opened and locked, not one put under that name since.
    if (::fstatat(dir_fd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == st.st_dev && named.st_ino == st.st_ino)
      ::unlinkat(dir_fd.get(), name.c_str(), 0);
  }
}

}  // namespace qv

/*
 * Finds an unused local name by trying to create it rather than by looking first, so the check and
 * the claim are one step. A taken name leads to numbered variants until one can be created.
 */
#include "ssh/sftp/local_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace qv {

// Splits at the last dot only, so a second "archive.tar.gz" becomes "archive.tar (1).gz".
std::pair<std::string, std::string> split_stem(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

namespace {

std::string in_dir(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// 0 when claimed, else the errno.
int try_claim(const std::string& path, bool directory, UniqueFd& fd) {
  if (directory) return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
  int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (f < 0) return errno;
  fd.reset(f);
  return 0;
}

}  // namespace

Result<ClaimedTarget> claim_local_target(const std::string& dir, const std::string& name,
                                         bool directory) {
  ClaimedTarget t;
  t.path = in_dir(dir, name);
  int err = try_claim(t.path, directory, t.fd);
  if (err == 0) return t;
  if (err != EEXIST) return AppError::io_errno(err);
  auto [stem, suffix] = split_stem(name);
  // Only EEXIST moves on to the next number. Other errors, such as a missing permission, would
  // recur for each name and so end the search.
  for (uint64_t n = 1;; ++n) {
    t.path = in_dir(dir, stem + " (" + std::to_string(n) + ")" + suffix);
    err = try_claim(t.path, directory, t.fd);
    if (err == 0) return t;
    if (err != EEXIST) return AppError::io_errno(err);
  }
}

}  // namespace qv

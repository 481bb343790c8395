#pragma once
// Claiming a fresh local name for a download: the name is taken atomically (created
// exclusively, a link at the name counts as taken and is never followed), so nothing that
// exists is overwritten, also when two downloads of one name run at once.
#include <string>

#include "lib/app_error.hpp"
#include "lib/fd.hpp"

namespace qv {

// "report.txt" → ("report", ".txt"); ".bashrc" → (".bashrc", ""); "a." → ("a", ".").
std::pair<std::string, std::string> split_stem(const std::string& name);

struct ClaimedTarget {
  std::string path;
  UniqueFd fd;  // the created file, open for writing; none for a directory
};

// `dir`/`name`, else `dir`/"stem (n)suffix" for the first n that is free: a new empty file
// (mode 0666 before the umask) or a new directory (0777 before the umask).
Result<ClaimedTarget> claim_local_target(const std::string& dir, const std::string& name,
                                         bool directory);

}  // namespace qv

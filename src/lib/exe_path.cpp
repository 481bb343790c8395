/*
 * Asks the kernel for the program's own path, using readlink's count as the length because it
 * writes no terminator.
 */
#include "lib/exe_path.hpp"

#include <unistd.h>

#include <climits>

namespace qv {

std::filesystem::path resolve_executable_path() {
  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(exe, static_cast<size_t>(n)));
}

}  // namespace qv

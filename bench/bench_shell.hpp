#pragma once
// Small helpers the benchmarks share: fixture settings from the environment and shell commands.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qv::bench {

// A setting the benchmark's run script exports; without it the benchmark was started by hand.
inline std::string env(const char* name, const char* fallback = nullptr) {
  const char* v = std::getenv(name);
  if (v) return v;
  if (fallback) return fallback;
  std::fprintf(stderr, "missing %s: start this benchmark through its run.sh\n", name);
  std::exit(2);
}

inline int shell(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string shell_out(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace qv::bench

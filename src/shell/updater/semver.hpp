#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, optional -pre-release and +build) and their precedence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers; empty for a release
};

// nullopt for anything that is not a semantic version.
std::optional<SemVer> parse_semver(std::string_view text);
// Negative, zero or positive as `a` precedes, equals or follows `b`; build metadata is ignored.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace qv

#pragma once
// Where the running program's file is. Read once at launch: once an update has been renamed over
// the file, /proc/self/exe names the old, unlinked file ("… (deleted)").
#include <filesystem>

namespace qv {

// Empty when the kernel does not say.
std::filesystem::path resolve_executable_path();

}  // namespace qv

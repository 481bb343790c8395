#pragma once
// Small file helpers for writes that must reach the disk whole.
#include <filesystem>
#include <string_view>

#include "lib/app_error.hpp"

namespace qv {

// Writes every byte, retrying short writes and interruptions. Io errors carry the system's text.
Status write_all_fd(int fd, std::string_view bytes);

// A rename is only durable once the directory that holds the entry is on disk too.
Status sync_directory(const std::filesystem::path& dir);

}  // namespace qv

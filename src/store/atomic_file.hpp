#pragma once
// Replacing a catalogue file so that the target always holds either its old or its new content,
// also after a crash or a power loss.
#include <filesystem>
#include <string_view>

#include "lib/app_error.hpp"

namespace qv {

// The temporary file beside a target: its extension replaced by "json.tmp"
// (servers.json -> servers.json.tmp).
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Writes the bytes to the temporary file (created or truncated), flushes it to disk, renames it
// over the target and flushes the directory. Failures are Io errors with the system's message;
// after a failed rename the temporary file stays behind.
Status replace_file_contents(const std::filesystem::path& target, std::string_view bytes);

}  // namespace qv

#pragma once
// Reading and writing the two catalogue files of the data directory.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_error.hpp"
#include "store/known_hosts.hpp"
#include "store/server_profile.hpp"

namespace qv {

// The whole file as UTF-8 text; none when its metadata cannot be read (missing, or a directory on
// the way denies search). A read failure, a directory in place of the file and bytes that are not
// UTF-8 ("stream did not contain valid UTF-8") are Io errors.
Result<std::optional<std::string>> read_stored_text(const std::filesystem::path& path);

// Start-up loading: a missing file gives an empty list or map; otherwise the strict readers.
Result<std::vector<ServerProfile>> load_servers_file(const std::filesystem::path& path);
Result<KnownHosts> load_known_hosts_file(const std::filesystem::path& path);

Status write_servers_file(const std::filesystem::path& path,
                          const std::vector<ServerProfile>& servers);
Status write_known_hosts_file(const std::filesystem::path& path, const KnownHosts& hosts);

}  // namespace qv

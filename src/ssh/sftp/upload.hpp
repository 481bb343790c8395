#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lib/app_error.hpp"
#include "ssh/sftp/progress.hpp"
#include "ssh/ssh_state.hpp"

namespace qv {

struct UploadItem {
  std::string local_path;
  std::string remote_path;
  uint64_t size = 0;
};

// Walks the local tree (following links) into the two lists; a directory met again below
// itself (a link loop) fails the walk.
Status collect_local_tree(const std::string& local_path, const std::string& remote_path,
                          std::vector<UploadItem>& files, std::vector<std::string>& dirs);

// The last name of a local path as an upload names it remotely; none for "", "/", "." or a path
// ending in "..".
std::optional<std::string> upload_name(const std::string& local_path);

Status sftp_upload(SshState& state, const std::string& conn_id, const std::string& job_id,
                   const std::string& local_path, const std::string& remote_dir,
                   const ProgressSink& on_progress);

}  // namespace qv

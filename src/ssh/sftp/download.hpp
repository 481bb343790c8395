#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lib/app_error.hpp"
#include "ssh/sftp/progress.hpp"
#include "ssh/sftp/sftp_session.hpp"
#include "ssh/ssh_state.hpp"

namespace qv {

struct DownloadItem {
  std::string remote_path;
  std::string local_path;
  uint64_t size = 0;
};

// Walks a remote directory, creating each local directory it meets and listing each regular
// file; links, FIFOs, sockets and devices are skipped.
Status collect_remote_tree(const std::string& remote_dir, const std::string& local_dir,
                           SftpSession& session, std::vector<DownloadItem>& files);

// The local path it wrote to.
Result<std::string> sftp_download(SshState& state, const std::string& conn_id,
                                  const std::string& job_id, const std::string& remote_path,
                                  const std::string& local_dir, const ProgressSink& on_progress);

}  // namespace qv

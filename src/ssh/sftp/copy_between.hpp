#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lib/app_error.hpp"
#include "ssh/sftp/progress.hpp"
#include "ssh/sftp/sftp_session.hpp"
#include "ssh/ssh_state.hpp"

namespace qv {

struct CopyEntry {
  enum class Kind { Dir, File, Link };
  Kind kind = Kind::File;
  std::string src;
  std::string dst;
  sftp::FileAttrs attrs;
  uint64_t size = 0;
  std::string target;  // a link's text
};

Status copy_tree_step(const sftp::FileAttrs& attrs, const std::string& src, const std::string& dst,
                      SftpSession& src_session, std::vector<CopyEntry>& plan);

// "ln -sfn -- TARGET DST", both quoted.
std::string symlink_command(const CopyEntry& link);

// The link commands joined with " && " in groups of at most 200, each group small enough to
// pass as one argument of a remote shell.
std::vector<std::string> symlink_groups(const std::vector<CopyEntry>& links);

Result<std::string> copy_between_servers(SshState& state, const std::string& src_conn_id,
                                         const std::string& src_path,
                                         const std::string& dst_conn_id, const std::string& dst_dir,
                                         const std::string& job_id,
                                         const ProgressSink& on_progress);

}  // namespace qv

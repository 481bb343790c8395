#pragma once
// The one SFTP session a connection keeps and reuses: probed before each use, replaced silently
// when it has died.
#include <memory>

#include "lib/app_error.hpp"
#include "ssh/sftp/sftp_session.hpp"
#include "ssh/ssh_state.hpp"

namespace qv {

Result<std::shared_ptr<SftpSession>> open_sftp_session(SshConnection& conn);

}  // namespace qv

#include "ssh/sftp/sftp_slot.hpp"

#include <chrono>

namespace qv {

namespace {

// A live server answers REALPATH at once; a probe that waits longer treats the session as dead
// rather than hang the command.
constexpr std::chrono::seconds kProbeTimeout{10};

bool alive(SftpSession& s) {
  if (s.dead()) return false;
  auto names =
      s.realpath(".", std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeout));
  return names && !names->empty();
}

}  // namespace

Result<std::shared_ptr<SftpSession>> open_sftp_session(SshConnection& conn) {
  std::lock_guard lock(conn.sftp_mutex);
  if (conn.sftp && alive(*conn.sftp)) return conn.sftp;
  QV_TRY(std::shared_ptr<RemoteChannel> channel, conn.handle->open_channel());
  QV_CHECK(channel->subsystem("sftp"));
  QV_TRY(std::shared_ptr<SftpSession> session, SftpSession::start(std::move(channel)));
  conn.sftp = session;
  return session;
}

}  // namespace qv

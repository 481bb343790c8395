// Commands of the file-transfer layer: small reads and writes, uploads, downloads and copies
// between two servers.
#include "commands/register.hpp"
#include "ssh/sftp/copy_between.hpp"
#include "ssh/sftp/download.hpp"
#include "ssh/sftp/read_write.hpp"
#include "ssh/sftp/upload.hpp"

namespace qv {

namespace {

// The channel is captured by value, so the sink does not depend on the handler's own Channel
// variable staying alive.
ProgressSink channel_sink(Channel ch) {
  return [ch](const Json& record) { ch.send_json(record); };
}

}  // namespace

void register_sftp_commands(CommandTable& table) {
  // Each QV_TRY names its temporary after the source line, so two of them in one scope must not
  // share a line. The order of the lines also decides which error the page sees when several
  // arguments are bad.
  table.add("sftp_read", RunOn::Task, [](const Inputs& in) -> Result<Json> {
    QV_TRY(std::string conn_id, in.text("connId"));
    QV_TRY(std::string path, in.path("path"));
    // No default is chosen here: an empty optional goes to sftp_read as it is.
    QV_TRY(std::optional<uint64_t> max_bytes, in.opt_u64("maxBytes"));
    QV_TRY(auto ssh, in.ssh());
    QV_TRY(SftpReadResult r, sftp_read(*ssh, conn_id, path, max_bytes));
    return sftp_read_result_json(r);
  });

  table.add("sftp_write", RunOn::Task, [](const Inputs& in) -> Result<Json> {
    QV_TRY(std::string conn_id, in.text("connId"));
    // Remote paths are read with path() rather than text(), because a file name on a server may
    // hold bytes that are not UTF-8.
    QV_TRY(std::string path, in.path("path"));
    QV_TRY(std::string data, in.text("data"));
    QV_TRY(auto ssh, in.ssh());
    QV_CHECK(sftp_write(*ssh, conn_id, path, data));
    return Json(nullptr);
  });

  table.add("sftp_upload", RunOn::Task, [](const Inputs& in) -> Result<Json> {
    QV_TRY(std::string conn_id, in.text("connId"));
    QV_TRY(std::string job_id, in.text("jobId"));
    QV_TRY(std::string local_path, in.text("localPath"));
    QV_TRY(std::string remote_dir, in.path("remoteDir"));
    QV_TRY(Channel on_progress, in.channel("onProgress"));
    QV_TRY(auto ssh, in.ssh());
    // Progress travels over the channel while the call is still open; the answer itself carries
    // nothing but success or the error.
    QV_CHECK(sftp_upload(*ssh, conn_id, job_id, local_path, remote_dir, channel_sink(on_progress)));
    return Json(nullptr);
  });

  table.add("sftp_download", RunOn::Task, [](const Inputs& in) -> Result<Json> {
    QV_TRY(std::string conn_id, in.text("connId"));
    QV_TRY(std::string job_id, in.text("jobId"));
    QV_TRY(std::string remote_path, in.path("remotePath"));
    QV_TRY(std::string local_dir, in.text("localDir"));
    QV_TRY(Channel on_progress, in.channel("onProgress"));
    QV_TRY(auto ssh, in.ssh());
    // The download reports back a string, which becomes the answer, unlike the upload, which
    // answers null.
    QV_TRY(std::string target,
           sftp_download(*ssh, conn_id, job_id, remote_path, local_dir, channel_sink(on_progress)));
    return Json(target);
  });

  // Two connection ids but a single job id and a single progress channel: the copy is one job to
  // the page. Both srcPath and dstDir lie on servers, so both are read as raw bytes.
  table.add("sftp_copy_between", RunOn::Task, [](const Inputs& in) -> Result<Json> {
    QV_TRY(std::string src_conn_id, in.text("srcConnId"));
    QV_TRY(std::string src_path, in.path("srcPath"));
    QV_TRY(std::string dst_conn_id, in.text("dstConnId"));
    QV_TRY(std::string dst_dir, in.path("dstDir"));
    QV_TRY(std::string job_id, in.text("jobId"));
    QV_TRY(Channel on_progress, in.channel("onProgress"));
    QV_TRY(auto ssh, in.ssh());
    QV_TRY(std::string dest, copy_between_servers(*ssh, src_conn_id, src_path, dst_conn_id, dst_dir,
                                                  job_id, channel_sink(on_progress)));
    return Json(dest);
  });
}

}  // namespace qv

/*
 * Downloads a remote file or a whole directory tree to local disk over one SFTP session. The local
 * name is claimed first; a tree is then walked in full, which creates its directories and lists
 * its files, so the byte total is known before the first transfer. Files are copied one after
 * another in chunks, with cancellation and progress handled between chunks. The first error ends
 * the whole call.
 */
#include "ssh/sftp/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "lib/fd.hpp"
#include "lib/utf8.hpp"
#include "ssh/job_scope.hpp"
#include "ssh/registry.hpp"
#include "ssh/sftp/local_target.hpp"
#include "ssh/sftp/sftp_file.hpp"
#include "ssh/sftp/sftp_slot.hpp"
#include "ssh/sftp/transfer_common.hpp"

namespace qv {

namespace {

constexpr size_t kChunk = 262144;

// A directory that already exists counts as success, so this can be called again for the same
// path.
Status make_dirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return AppError::io(ec.message());
  return ok_status();
}

std::string local_child(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() != '/' ? dir + "/" + name : dir + name;
}

// write may take only part of the buffer, so the loop moves on by what was taken until nothing is
// left. An interrupted call is retried, as it wrote nothing.
Status write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno(errno);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return ok_status();
}

// A valid claimed descriptor is written to as it is; without one the file is opened here by path.
Status download_file(const std::shared_ptr<SftpSession>& session, const DownloadItem& item,
                     UniqueFd claimed, const JobScope& job, ProgressReporter& progress) {
  std::string parent = std::filesystem::path(item.local_path).parent_path().string();
  if (!parent.empty()) QV_CHECK(make_dirs(parent));
  QV_TRY(std::string handle, session->open(item.remote_path, sftp::kOpenRead));
  SftpFileReader reader(session, handle, std::nullopt, item.size);
  UniqueFd fd = std::move(claimed);
  if (!fd) {
    // Inside a directory this download created; a link planted there is still not followed.
    fd.reset(::open(item.local_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                    0666));
    if (!fd) return AppError::io_errno(errno);
  }
  std::string buf(kChunk, '\0');
  for (;;) {
    // Checked once per chunk, so a cancelled job stops after at most one more read and write of up
    // to 262144 bytes.
    if (job.cancelled()) return cancelled_error();
    QV_TRY(size_t n, reader.read(buf.data(), buf.size()));
    if (n == 0) break;
    QV_CHECK(write_all(fd.get(), buf.data(), n));
    report_progress(progress, n, item.remote_path);
  }
  // Closed by hand because a file system may report a failed write only at close. release() gives
  // up ownership first, so the descriptor is not closed a second time on return.
  if (::close(fd.release()) != 0) return AppError::io_errno(errno);
  (void)reader.close();
  return ok_status();
}

}  // namespace

// Depth first: a local directory is made before the walk enters it, so the parents of every listed
// file exist. Entries are appended to files, which the recursive calls share.
Status collect_remote_tree(const std::string& remote_dir, const std::string& local_dir,
                           SftpSession& session, std::vector<DownloadItem>& files) {
  QV_TRY(auto entries, session.read_dir(remote_dir));
  for (const auto& e : entries) {
    if (is_dot_entry(e.name)) continue;
    QV_CHECK(check_listed_name(e.name));
    std::string remote_child = join_remote(remote_dir, e.name);
    std::string local = local_child(local_dir, e.name);
    if (e.attrs.is_dir()) {
      QV_CHECK(make_dirs(local));
      QV_CHECK(collect_remote_tree(remote_child, local, session, files));
    } else if (e.attrs.is_regular()) {
      files.push_back({remote_child, local, e.attrs.size.value_or(0)});
    }
  }
  return ok_status();
}

Result<std::string> sftp_download(SshState& state, const std::string& conn_id,
                                  const std::string& job_id, const std::string& remote_path,
                                  const std::string& local_dir, const ProgressSink& on_progress) {
  QV_TRY(auto conn, get_connection(state, conn_id));
  QV_TRY(auto session, open_sftp_session(*conn));
  JobScope job(state, job_id);

  std::string trimmed = remote_path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  // "/srv/logs/" loses its trailing slash above, the last slash is then at 4, and the name is
  // "logs". A path without a slash is used whole.
  std::string name =
      trimmed.substr(trimmed.rfind('/') == std::string::npos ? 0 : trimmed.rfind('/') + 1);

  QV_TRY(sftp::FileAttrs attrs, session->stat(remote_path));
  bool is_dir = attrs.is_dir();
  // Reading a FIFO or device would block the server's sftp process, and with it every file
  // operation of the connection.
  if (!is_dir && attrs.permissions && !attrs.is_regular())
    return AppError::sftp("Not a regular file or directory");

  // Has to come before the claim, which creates just the last path component and fails if the
  // directory is absent.
  if (!local_dir.empty()) QV_CHECK(make_dirs(local_dir));
  QV_TRY(ClaimedTarget target, claim_local_target(local_dir, name, is_dir));

  std::vector<DownloadItem> files;
  if (is_dir) {
    QV_CHECK(collect_remote_tree(remote_path, target.path, *session, files));
  } else {
    files.push_back({remote_path, target.path, attrs.size.value_or(0)});
  }
  // Files whose size the server did not give count as 0, so the total can be lower than the bytes
  // that arrive.
  uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  ProgressReporter progress(total, on_progress);
  for (size_t i = 0; i < files.size(); ++i) {
    // A single file goes into the descriptor opened by the claim. Opening its path again would
    // lose the guarantee that the file is the one just created. Files of a tree have no claim of
    // their own.
    UniqueFd claimed = (!is_dir && i == 0) ? std::move(target.fd) : UniqueFd();
    QV_CHECK(download_file(session, files[i], std::move(claimed), job, progress));
  }
  send_final_progress(progress);
  return utf8_lossy(target.path);
}

}  // namespace qv

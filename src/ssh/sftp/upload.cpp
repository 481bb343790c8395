/*
 * Uploads a local file or tree in two passes. The first walks the local side and lists files and
 * directories, so the total size is known before anything is sent. The second creates the missing
 * remote directories in list order, then streams the files one after another through a single
 * session. The first error ends the whole upload, and what was already created remotely is not
 * removed here.
 */
#include "ssh/sftp/upload.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <set>
#include <utility>

#include "lib/fd.hpp"
#include "lib/utf8.hpp"
#include "ssh/job_scope.hpp"
#include "ssh/registry.hpp"
#include "ssh/sftp/sftp_file.hpp"
#include "ssh/sftp/sftp_slot.hpp"
#include "ssh/sftp/transfer_common.hpp"

namespace qv {

namespace {

constexpr size_t kChunk = 262144;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

using DirId = std::pair<dev_t, ino_t>;

// `ancestors` holds only the directories on the path from the root down to here. A directory
// reached twice through sibling links is therefore listed twice, while one met below itself fails.
Status walk(const std::string& local, const std::string& remote, std::vector<UploadItem>& files,
            std::vector<std::string>& dirs, std::set<DirId>& ancestors) {
  struct stat st;
  // Follows links, so a dangling link fails the walk with its errno.
  if (::stat(local.c_str(), &st) != 0) return AppError::io_errno(errno);
  if (S_ISREG(st.st_mode)) {
    // The size is a snapshot for the progress total; the upload itself reads to the end of the
    // file, whatever its length is by then.
    files.push_back({local, remote, static_cast<uint64_t>(st.st_size)});
    return ok_status();
  }
  // Sockets, FIFOs and devices are skipped without an error; opening a FIFO to read could block.
  if (!S_ISDIR(st.st_mode)) return ok_status();
  DirId id{st.st_dev, st.st_ino};
  // Links are followed, so a link to a directory above would recurse forever.
  if (ancestors.count(id)) return AppError::io_errno(ELOOP);
  // Pushed before its children, so creating directories in list order makes each parent first.
  dirs.push_back(remote);
  std::unique_ptr<DIR, DirCloser> d(::opendir(local.c_str()));
  if (!d) return AppError::io_errno(errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno) return AppError::io_errno(errno);
      break;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  // Closed before descending, so a deep tree does not keep one descriptor open per level.
  d.reset();
  ancestors.insert(id);
  for (const auto& n : names) {
    std::string child = local;
    if (child.back() != '/') child += '/';
    child += n;
    QV_CHECK(walk(child, join_remote(remote, utf8_lossy(n)), files, dirs, ancestors));
  }
  ancestors.erase(id);
  return ok_status();
}

Status upload_file(SftpSession& s, const std::shared_ptr<SftpSession>& session,
                   const UploadItem& item, const JobScope& job, ProgressReporter& progress) {
  // The local file is opened first: if it can't be read, the remote file has not yet been
  // truncated.
  UniqueFd fd(::open(item.local_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return AppError::io_errno(errno);
  QV_TRY(std::string handle,
         s.open(item.remote_path, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate));
  SftpFileWriter writer(session, handle);
  // Chunks that are a whole number of the server's write requests: 262,144 bytes would leave a
  // 1,024-byte tail request (and unaligned offsets) after every 261,120-byte one.
  size_t max = s.max_write();
  // Rounds down to a multiple of `max`: with 100,000 the buffer is 200,000 bytes. A `max` of
  // 262,144 or more gives the full kChunk.
  std::string buf(max < kChunk ? kChunk / max * max : kChunk, '\0');
  for (;;) {
    if (job.cancelled()) return cancelled_error();
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno(errno);
    }
    if (n == 0) break;
    QV_CHECK(writer.write({buf.data(), static_cast<size_t>(n)}));
    report_progress(progress, static_cast<uint64_t>(n), item.remote_path);
  }
  // The close's status is the file's result, so an error it reports fails the upload.
  return writer.close();
}

}  // namespace

// Empty and "." components are passed over: "/srv/docs/./" gives "docs". ".." is not resolved,
// only refused when last.
std::optional<std::string> upload_name(const std::string& local_path) {
  std::string last;
  size_t i = 0;
  bool any = false;
  while (i < local_path.size()) {
    size_t j = local_path.find('/', i);
    if (j == std::string::npos) j = local_path.size();
    std::string_view comp(local_path.data() + i, j - i);
    if (!comp.empty() && comp != ".") {
      last = comp;
      any = true;
    }
    i = j + 1;
  }
  if (!any || last == "..") return std::nullopt;
  return utf8_lossy(last);
}

Status collect_local_tree(const std::string& local_path, const std::string& remote_path,
                          std::vector<UploadItem>& files, std::vector<std::string>& dirs) {
  std::set<DirId> ancestors;
  return walk(local_path, remote_path, files, dirs, ancestors);
}

Status sftp_upload(SshState& state, const std::string& conn_id, const std::string& job_id,
                   const std::string& local_path, const std::string& remote_dir,
                   const ProgressSink& on_progress) {
  QV_TRY(auto conn, get_connection(state, conn_id));
  QV_TRY(auto session, open_sftp_session(*conn));
  JobScope job(state, job_id);

  auto name = upload_name(local_path);
  if (!name) return AppError::msg("Invalid local path");
  std::string root = join_remote(remote_dir, *name);

  std::vector<UploadItem> files;
  std::vector<std::string> dirs;
  QV_CHECK(collect_local_tree(local_path, root, files, dirs));
  uint64_t total = 0;
  for (const auto& f : files) total += f.size;

  for (const auto& d : dirs) {
    // A failed check counts as absent: mkdir is then tried, and its error is the one returned.
    auto there = session->exists(d);
    if (there && *there) continue;
    QV_CHECK(session->mkdir(d));
  }

  ProgressReporter progress(total, on_progress);
  for (const auto& item : files) QV_CHECK(upload_file(*session, session, item, job, progress));
  send_final_progress(progress);
  return ok_status();
}

}  // namespace qv

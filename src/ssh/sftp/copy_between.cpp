#include "ssh/sftp/copy_between.hpp"

#include <thread>

#include "ssh/job_scope.hpp"
#include "ssh/registry.hpp"
#include "ssh/remote_command.hpp"
#include "ssh/sftp/chunk_queue.hpp"
#include "ssh/sftp/sftp_file.hpp"
#include "ssh/sftp/sftp_slot.hpp"
#include "ssh/sftp/transfer_common.hpp"
#include "store/text_trim.hpp"

namespace qv {

namespace {

constexpr size_t kChunk = 262144;
constexpr size_t kQueuedChunks = 4;
constexpr size_t kLinksPerCommand = 200;
// The kernel refuses a single argument of 128 KiB or more; the remote shell gets the group as
// one argument, quoted once more, behind a PATH prefix.
constexpr size_t kGroupBytes = 96 * 1024;

sftp::FileAttrs kept_attrs(const sftp::FileAttrs& src) {
  sftp::FileAttrs a;
  if (src.permissions) a.permissions = *src.permissions & 07777;
  a.atime = src.atime;
  a.mtime = src.mtime;
  return a;
}

// One file through the bounded queue: a reader thread on the source, the writer here. The
// destination is opened while the first read is under way, and the source is closed while the
// destination is, so that a small file costs three round trips.
Status stream_file(const std::shared_ptr<SftpSession>& src, const std::shared_ptr<SftpSession>& dst,
                   const CopyEntry& e, const JobScope& job, ProgressReporter& progress) {
  QV_TRY(std::string src_handle, src->open(e.src, sftp::kOpenRead));

  ChunkQueue queue(kQueuedChunks);
  Status reader_result = ok_status();  // settled before the sender closes
  std::thread reader([&] {
    SftpFileReader in(src, src_handle, std::nullopt, e.size);
    for (;;) {
      if (job.cancelled()) {
        reader_result = cancelled_error();
        break;
      }
      std::string buf(kChunk, '\0');
      auto n = in.read(buf.data(), buf.size());
      if (!n) {
        reader_result = std::move(n).error();
        break;
      }
      if (*n == 0) break;
      buf.resize(*n);
      if (!queue.push(std::move(buf))) break;
    }
    queue.close_sender();
    (void)in.close();
  });

  auto dst_handle = dst->open(e.dst, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);
  if (!dst_handle) {
    queue.close_receiver();
    reader.join();
    return std::move(dst_handle).error();
  }

  Status writer_result = ok_status();
  {
    SftpFileWriter out(dst, *dst_handle);
    bool drained = false;
    for (;;) {
      auto chunk = queue.pop();
      if (!chunk) {
        drained = true;
        break;
      }
      auto st = out.write(*chunk);
      if (!st) {
        writer_result = std::move(st).error();
        queue.close_receiver();
        break;
      }
      report_progress(progress, chunk->size(), e.dst);
    }
    if (drained && reader_result) writer_result = out.close();
    reader.join();
  }
  if (!reader_result) return std::move(reader_result).error();
  return writer_result;
}

// Attribute changes whose answers nobody needs at once: they travel behind the next requests
// and are collected together at the end (their failures are ignored, as a copy keeps going
// without modes or times). What is not collected is abandoned.
class UnawaitedSetstats {
 public:
  explicit UnawaitedSetstats(SftpSession& s) : s_(s) {}
  ~UnawaitedSetstats() {
    for (uint32_t id : ids_) s_.abandon(id);
  }
  UnawaitedSetstats(const UnawaitedSetstats&) = delete;
  UnawaitedSetstats& operator=(const UnawaitedSetstats&) = delete;

  void send(const CopyEntry& e) {
    auto id = s_.send_setstat(e.dst, kept_attrs(e.attrs));
    if (id) ids_.push_back(*id);
  }
  void wait_all() {
    for (uint32_t id : ids_) (void)s_.collect_ok(id);
    ids_.clear();
  }

 private:
  SftpSession& s_;
  std::vector<uint32_t> ids_;
};

}  // namespace

Status copy_tree_step(const sftp::FileAttrs& attrs, const std::string& src, const std::string& dst,
                      SftpSession& src_session, std::vector<CopyEntry>& plan) {
  if (attrs.is_dir()) {
    plan.push_back({CopyEntry::Kind::Dir, src, dst, attrs, 0, {}});
    QV_TRY(auto entries, src_session.read_dir(src));
    for (const auto& e : entries) {
      if (is_dot_entry(e.name)) continue;
      QV_CHECK(check_listed_name(e.name));
      QV_CHECK(copy_tree_step(e.attrs, join_remote(src, e.name), join_remote(dst, e.name),
                              src_session, plan));
    }
  } else if (attrs.is_regular()) {
    plan.push_back({CopyEntry::Kind::File, src, dst, attrs, attrs.size.value_or(0), {}});
  } else if (attrs.is_link()) {
    QV_TRY(std::string target, src_session.readlink(src));
    plan.push_back({CopyEntry::Kind::Link, src, dst, attrs, 0, std::move(target)});
  }
  // FIFOs, sockets and devices are never opened: reading one would block the server's sftp
  // process.
  return ok_status();
}

std::string symlink_command(const CopyEntry& link) {
  return "ln -sfn -- " + shell_quote(link.target) + " " + shell_quote(link.dst);
}

std::vector<std::string> symlink_groups(const std::vector<CopyEntry>& links) {
  std::vector<std::string> groups;
  std::string cur;
  size_t count = 0, quoted = 0;
  for (const auto& l : links) {
    std::string cmd = symlink_command(l);
    size_t cost = shell_quote(cmd).size() + shell_quote(" && ").size();
    if (count > 0 && (count == kLinksPerCommand || quoted + cost > kGroupBytes)) {
      groups.push_back(std::move(cur));
      cur.clear();
      count = quoted = 0;
    }
    if (count > 0) cur += " && ";
    cur += cmd;
    ++count;
    quoted += cost;
  }
  if (count > 0) groups.push_back(std::move(cur));
  return groups;
}

Result<std::string> copy_between_servers(SshState& state, const std::string& src_conn_id,
                                         const std::string& src_path,
                                         const std::string& dst_conn_id, const std::string& dst_dir,
                                         const std::string& job_id,
                                         const ProgressSink& on_progress) {
  QV_TRY(auto src_conn, get_connection(state, src_conn_id));
  QV_TRY(auto src, open_sftp_session(*src_conn));
  QV_TRY(auto dst_conn, get_connection(state, dst_conn_id));
  QV_TRY(auto dst, open_sftp_session(*dst_conn));
  JobScope job(state, job_id);

  std::string source = src_path;
  while (!source.empty() && source.back() == '/') source.pop_back();
  std::string name =
      source.substr(source.rfind('/') == std::string::npos ? 0 : source.rfind('/') + 1);
  if (name.empty()) return AppError::msg("Invalid source path");
  std::string dest = join_remote(dst_dir, name);

  QV_TRY(sftp::FileAttrs top, src->lstat(source));
  if (!top.is_dir() && !top.is_regular() && !top.is_link())
    return AppError::sftp("Not a regular file, directory or link");
  std::vector<CopyEntry> plan;
  QV_CHECK(copy_tree_step(top, source, dest, *src, plan));

  uint64_t total = 0;
  for (const auto& e : plan)
    if (e.kind == CopyEntry::Kind::File) total += e.size;
  ProgressReporter progress(total, on_progress);

  for (const auto& e : plan) {
    if (e.kind != CopyEntry::Kind::Dir) continue;
    auto there = dst->exists(e.dst);
    if (there && *there) continue;
    QV_CHECK(dst->mkdir(e.dst));
  }

  UnawaitedSetstats attrs(*dst);
  for (const auto& e : plan) {
    if (e.kind != CopyEntry::Kind::File) continue;
    if (job.cancelled()) return cancelled_error();
    auto st = stream_file(src, dst, e, job, progress);
    if (!st) {
      // Opening failures leave the destination as it was; a stream that broke off leaves a
      // partial file, which goes.
      bool opened = st.error().kind() != AppError::Kind::Sftp;
      if (opened) (void)dst->remove(e.dst);
      return std::move(st).error();
    }
    attrs.send(e);
  }

  std::vector<CopyEntry> links;
  for (const auto& e : plan)
    if (e.kind == CopyEntry::Kind::Link) links.push_back(e);
  for (const auto& group : symlink_groups(links)) {
    QV_TRY(ExecOutput out, exec_on_connection(state, dst_conn_id, group, false));
    if (out.code != 0)
      return AppError::msg("Could not create symlinks: " +
                           std::string(trim_ascii_space(out.stderr_text)));
  }

  for (auto it = plan.rbegin(); it != plan.rend(); ++it)
    if (it->kind == CopyEntry::Kind::Dir) attrs.send(*it);
  attrs.wait_all();

  send_final_progress(progress);
  return dest;
}

}  // namespace qv

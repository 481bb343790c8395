/*
 * Runs an SFTP client over one channel: callers send numbered requests and wait on slots that a
 * reader thread fills. send reserves a slot in `pending` before its packet goes out, deliver files
 * each reply under its id, and collect takes the reply and frees the slot. An id from send must
 * end in collect or abandon, or its slot stays in the map. A failed channel marks the core dead
 * for good, which fails the waiting requests and refuses new ones.
 */
#include "ssh/sftp/sftp_session.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace qv {

using namespace sftp;

namespace {

constexpr uint32_t kVersionId = 0;  // the VERSION reply carries no id; it is filed here
constexpr uint32_t kDefaultLimit = 32768;
constexpr uint32_t kChunkCap = 256 * 1024;
// OpenSSH's sftp-server writes large requests markedly slower than 64 KiB ones (it gathers each
// whole request before writing it out); in-flight bytes, not request size, carry the latency.
constexpr uint32_t kWriteRequestCap = 64 * 1024;
// Applies to the version reply and the limits reply separately, so a start may wait up to 40
// seconds for the two.
constexpr std::chrono::seconds kStartTimeout{20};

}  // namespace

// State shared by the session and its reader thread. The thread holds a plain pointer to it, so it
// must be joined before the core is released.
struct SftpCore {
  std::shared_ptr<RemoteChannel> channel;
  std::mutex send_m;

  // Guards `pending`, `dead`, `dead_reason` and `next_id`. write_packet holds `send_m` when it
  // calls fail_all, which locks `m`, so nobody may call write_packet while holding `m`.
  std::mutex m;
  std::condition_variable cv;
  // Requests someone waits for; the reply lands in the optional.
  std::map<uint32_t, std::optional<Result<Packet>>> pending;
  bool dead = false;
  std::string dead_reason;
  uint32_t next_id = 1;

  uint32_t max_write = kDefaultLimit;
  uint32_t max_read = kDefaultLimit;
  std::atomic<int64_t> min_rtt_us{-1};

  // Keeps the smallest value seen, -1 standing for none. If another thread stores first, the
  // failed exchange reloads `seen` and the test repeats: with 900 stored, 700 replaces it and 1200
  // changes nothing.
  void note_round_trip(std::chrono::steady_clock::duration took) {
    int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    int64_t seen = min_rtt_us.load();
    while ((seen < 0 || us < seen) && !min_rtt_us.compare_exchange_weak(seen, us)) {
    }
  }

  std::atomic<bool> stop{false};
  std::thread reader;

  // The first reason is kept, and a reply that already arrived can still be collected. send checks
  // `dead` and adds its slot under the same lock, so a request is either refused there or failed
  // here, and none is left waiting on a dead channel.
  void fail_all(const std::string& why) {
    std::lock_guard lock(m);
    if (!dead) {
      dead = true;
      dead_reason = why;
    }
    for (auto& [id, slot] : pending)
      if (!slot) slot.emplace(AppError::sftp(why));
    cv.notify_all();
  }

  void deliver(Packet p) {
    uint32_t id = p.type == kVersion ? kVersionId : p.id;
    std::lock_guard lock(m);
    auto it = pending.find(id);
    if (it == pending.end() || it->second) return;  // abandoned or unasked: dropped
    it->second.emplace(std::move(p));
    cv.notify_all();
  }

  void read_loop() {
    PacketSplitter splitter;
    for (;;) {
      auto ev = channel->next_unless([this] { return stop.load(); });
      if (!ev) return;
      if (ev->kind == ChannelEvent::Kind::Closed) {
        fail_all("Connection closed");
        return;
      }
      if (ev->kind != ChannelEvent::Kind::Data || ev->is_stderr) continue;
      splitter.feed(ev->data);
      while (auto p = splitter.next()) deliver(std::move(*p));
      // Checked after the drain, so whole packets ahead of the bad one still reach their waiters.
      // Beyond it no packet boundary can be found, so the session ends.
      if (splitter.broken()) {
        fail_all("Bad message from server");
        (void)channel->close();
        return;
      }
    }
  }

  // `send_m` is separate from `m` so that the reader can deliver replies while a write is under
  // way. A failed write ends the whole session, not just this request.
  Status write_packet(std::string bytes) {
    std::lock_guard lock(send_m);
    auto st = channel->write_queued(std::move(bytes));
    if (!st) fail_all("Connection closed");
    return st ? ok_status() : Status(AppError::sftp("Connection closed"));
  }
};

SftpSession::SftpSession(std::shared_ptr<SftpCore> core) : core_(std::move(core)) {}

// `stop` is set before the wake so that the reader's check sees it. The join comes before the
// channel is closed and the core released, as the reader uses both.
SftpSession::~SftpSession() {
  core_->stop = true;
  core_->channel->wake();
  if (core_->reader.joinable()) core_->reader.join();
  (void)core_->channel->close();
}

Result<std::shared_ptr<SftpSession>> SftpSession::start(std::shared_ptr<RemoteChannel> channel) {
  auto core = std::make_shared<SftpCore>();
  core->channel = std::move(channel);
  {
    // The slot must exist before INIT goes out, because deliver drops a reply that has no slot.
    std::lock_guard lock(core->m);
    core->pending[kVersionId];
  }
  // Created before the thread starts, so that an early return below runs the destructor, which
  // joins the reader.
  std::shared_ptr<SftpSession> s(new SftpSession(core));
  core->reader = std::thread([c = core.get()] {
    pthread_setname_np(pthread_self(), "sftp-reader");
    c->read_loop();
  });

  // INIT carries a version where other requests carry an id, so it bypasses send and its reply is
  // collected under kVersionId.
  QV_CHECK(core->write_packet(PacketWriter().u8(kInit).u32(3).finish()));
  QV_TRY(Packet vp, s->collect(kVersionId, kStartTimeout));
  auto version = parse_version(vp.body);
  if (!version) return AppError::sftp("Bad message from server");
  if (version->version < 3) return AppError::sftp("Unsupported SFTP version");

  bool has_limits = false;
  for (auto& [name, data] : version->extensions)
    if (name == "limits@openssh.com") has_limits = true;
  if (has_limits) {
    QV_TRY(Packet lp, s->call(kExtended, PacketWriter().str("limits@openssh.com").payload(),
                              std::chrono::milliseconds(kStartTimeout)));
    if (lp.type == kExtendedReply) {
      WireReader r(lp.body);
      auto packet_len = r.u64();
      auto read_len = r.u64();
      auto write_len = r.u64();
      if (packet_len && read_len && write_len) {
        // A zero limit falls back to the packet limit less 1024 bytes, which leaves room for the
        // other fields. With a packet limit of 262144, a read limit of 0 gives 261120 and one of
        // 1000000 is cut to 262144; writes are then lowered to 65536 at most.
        auto pick = [&](uint64_t len) -> uint32_t {
          if (len == 0 && *packet_len > 1024) len = *packet_len - 1024;
          if (len == 0) return kDefaultLimit;
          return static_cast<uint32_t>(std::min<uint64_t>(len, kChunkCap));
        };
        core->max_read = pick(*read_len);
        core->max_write = std::min(pick(*write_len), kWriteRequestCap);
      }
    }
  }
  return s;
}

uint32_t SftpSession::max_write() const {
  return core_->max_write;
}
uint32_t SftpSession::max_read() const {
  return core_->max_read;
}
std::optional<std::chrono::microseconds> SftpSession::round_trip() const {
  int64_t us = core_->min_rtt_us.load();
  if (us < 0) return std::nullopt;
  return std::chrono::microseconds(us);
}

bool SftpSession::dead() const {
  std::lock_guard lock(core_->m);
  return core_->dead;
}

Result<uint32_t> SftpSession::send(uint8_t type, std::string payload) {
  uint32_t id;
  {
    std::lock_guard lock(core_->m);
    if (core_->dead) return AppError::sftp(core_->dead_reason);
    id = core_->next_id++;
    // After 4294967295 the counter wraps to 0, which belongs to the version reply, so it moves on
    // to 1.
    if (core_->next_id == kVersionId) core_->next_id = 1;
    core_->pending[id];
  }
  // The packet is built with the id in front of the caller's payload.
  std::string bytes = PacketWriter().u8(type).u32(id).finish();
  // finish counted just the type and id, so its length is overwritten here, high byte first. The
  // header has 9 bytes, 4 of them the length field itself: a 12-byte payload gives 9 - 4 + 12 =
  // 17.
  uint32_t len = static_cast<uint32_t>(bytes.size() - 4 + payload.size());
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((len >> (24 - 8 * i)) & 0xff);
  bytes += payload;
  auto st = core_->write_packet(std::move(bytes));
  if (!st) {
    abandon(id);
    return std::move(st).error();
  }
  return id;
}

// Returns at once if the reply is already there. An id can be collected once, and no other thread
// may collect or abandon it during the wait, since `it` would dangle. Other ids may come and go,
// because map iterators survive that.
Result<Packet> SftpSession::collect(uint32_t id, std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(core_->m);
  auto it = core_->pending.find(id);
  if (it == core_->pending.end()) return AppError::sftp("Request not pending");
  auto ready = [&] { return it->second.has_value(); };
  if (timeout) {
    if (!core_->cv.wait_for(lock, *timeout, ready)) {
      core_->pending.erase(it);
      return AppError::sftp("Timed out waiting for the server");
    }
  } else {
    core_->cv.wait(lock, ready);
  }
  Result<Packet> r = std::move(*it->second);
  core_->pending.erase(it);
  return r;
}

void SftpSession::abandon(uint32_t id) {
  std::lock_guard lock(core_->m);
  core_->pending.erase(id);
}

// The only source of round-trip samples: with a separate send and collect, the time between them
// may be the caller's own. A reply that reports an error counts too, as it made the trip.
Result<Packet> SftpSession::call(uint8_t type, std::string payload,
                                 std::optional<std::chrono::milliseconds> timeout) {
  auto sent = std::chrono::steady_clock::now();
  QV_TRY(uint32_t id, send(type, std::move(payload)));
  Result<Packet> reply = collect(id, timeout);
  if (reply) core_->note_round_trip(std::chrono::steady_clock::now() - sent);
  return reply;
}

AppError sftp_reply_error(const Packet& p) {
  if (p.type == kStatus) {
    auto st = parse_status(p.body);
    if (st) return AppError::sftp(status_text(*st));
  }
  return AppError::sftp("Bad message from server");
}

Status SftpSession::collect_ok(uint32_t id) {
  QV_TRY(Packet p, collect(id));
  if (p.type == kStatus) {
    auto st = parse_status(p.body);
    if (st && st->code == kOk) return ok_status();
  }
  return sftp_reply_error(p);
}

Status SftpSession::expect_ok(uint8_t type, std::string payload) {
  QV_TRY(uint32_t id, send(type, std::move(payload)));
  return collect_ok(id);
}

Result<std::vector<std::string>> SftpSession::realpath(
    const std::string& path, std::optional<std::chrono::milliseconds> timeout) {
  QV_TRY(Packet p, call(kRealpath, PacketWriter().str(path).payload(), timeout));
  if (p.type != kName) return sftp_reply_error(p);
  auto names = parse_names(p.body);
  if (!names) return AppError::sftp("Bad message from server");
  std::vector<std::string> out;
  for (auto& n : *names) out.push_back(std::move(n.name));
  return out;
}

Result<FileAttrs> SftpSession::attrs_call(uint8_t type, const std::string& path) {
  QV_TRY(Packet p, call(type, PacketWriter().str(path).payload()));
  if (p.type != kAttrs) return sftp_reply_error(p);
  WireReader r(p.body);
  auto a = parse_attrs(r);
  if (!a) return AppError::sftp("Bad message from server");
  return *a;
}

Result<FileAttrs> SftpSession::stat(const std::string& path) {
  return attrs_call(kStat, path);
}
Result<FileAttrs> SftpSession::lstat(const std::string& path) {
  return attrs_call(kLstat, path);
}

// A refusal such as denied permission is an error, not false, because the path may well exist.
Result<bool> SftpSession::exists(const std::string& path) {
  QV_TRY(Packet p, call(kStat, PacketWriter().str(path).payload()));
  if (p.type == kAttrs) return true;
  if (p.type == kStatus) {
    auto st = parse_status(p.body);
    if (st && st->code == kNoSuchFile) return false;
  }
  return sftp_reply_error(p);
}

Result<std::string> SftpSession::open(const std::string& path, uint32_t flags) {
  QV_TRY(Packet p, call(kOpen, PacketWriter().str(path).u32(flags).attrs({}).payload()));
  if (p.type != kHandle) return sftp_reply_error(p);
  auto h = parse_string_body(p.body);
  if (!h) return AppError::sftp("Bad message from server");
  return *h;
}

Result<uint32_t> SftpSession::send_close(const std::string& handle) {
  return send(kClose, PacketWriter().str(handle).payload());
}

Status SftpSession::close_handle(const std::string& handle) {
  QV_TRY(uint32_t id, send_close(handle));
  return collect_ok(id);
}

// Repeats READDIR, each reply bringing a batch of names, until the server answers end of file.
// After an error the entries gathered so far are discarded.
Result<std::vector<NameEntry>> SftpSession::read_dir(const std::string& path) {
  QV_TRY(Packet p, call(kOpendir, PacketWriter().str(path).payload()));
  if (p.type != kHandle) return sftp_reply_error(p);
  auto h = parse_string_body(p.body);
  if (!h) return AppError::sftp("Bad message from server");
  std::vector<NameEntry> out;
  Status result = ok_status();
  for (;;) {
    auto r = call(kReaddir, PacketWriter().str(*h).payload());
    if (!r) {
      // Errors leave the loop instead of returning, so that the handle is still closed below.
      result = std::move(r).error();
      break;
    }
    if (r->type == kName) {
      auto names = parse_names(r->body);
      if (!names) {
        result = AppError::sftp("Bad message from server");
        break;
      }
      for (auto& n : *names) out.push_back(std::move(n));
      continue;
    }
    auto st = r->type == kStatus ? parse_status(r->body) : std::nullopt;
    if (!st || st->code != kEof) result = sftp_reply_error(*r);
    break;
  }
  (void)close_handle(*h);
  if (!result) return std::move(result).error();
  return out;
}

Status SftpSession::mkdir(const std::string& path) {
  return expect_ok(kMkdir, PacketWriter().str(path).attrs({}).payload());
}

Result<std::string> SftpSession::readlink(const std::string& path) {
  QV_TRY(Packet p, call(kReadlink, PacketWriter().str(path).payload()));
  if (p.type != kName) return sftp_reply_error(p);
  auto names = parse_names(p.body);
  if (!names) return AppError::sftp("Bad message from server");
  if (names->empty()) return AppError::sftp("The server named no link target");
  return (*names)[0].name;
}

Result<uint32_t> SftpSession::send_setstat(const std::string& path, const FileAttrs& attrs) {
  return send(kSetstat, PacketWriter().str(path).attrs(attrs).payload());
}

Status SftpSession::setstat(const std::string& path, const FileAttrs& attrs) {
  QV_TRY(uint32_t id, send_setstat(path, attrs));
  return collect_ok(id);
}

Status SftpSession::remove(const std::string& path) {
  return expect_ok(kRemove, PacketWriter().str(path).payload());
}

}  // namespace qv

#include "ssh/session_loop.hpp"

#include <libssh/callbacks.h>
#include <libssh/server.h>  // ssh_send_keepalive
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "lib/fd.hpp"
#include "ssh/channel_inbox.hpp"
#include "ssh/secret_text.hpp"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

// How many poll rounds one loop turn may give libssh before it serves requests again.
constexpr int kPollRounds = 64;
// The receive window we keep open on a busy channel. libssh alone keeps at most 1.25 MB, which
// caps a download at 20 ms round trip near 30 MiB/s; OpenSSH's own client keeps 2 MiB.
constexpr uint32_t kReceiveWindow = 4 * 1024 * 1024;

// Requests wait for their reply one at a time (libssh keeps one pending request per channel);
// stream operations (data, eof) may pass a request that was sent and awaits its reply; a close
// waits for everything queued before it.
enum OpKind { kRequest, kStream, kClose };

struct ChannelOp {
  OpKind kind;
  std::function<int(ssh_channel)> step;  // SSH_OK, SSH_AGAIN or SSH_ERROR
  bool wants_reply = false;
  bool started = false;  // request sent, reply pending
  std::promise<Status> sent;
  std::promise<Status> reply;
  // Set for operations nobody waits for: told instead of the promise, exactly once.
  std::function<void(const Status&)> on_sent;

  ChannelOp() = default;
  ChannelOp(const ChannelOp&) = delete;
  ChannelOp& operator=(const ChannelOp&) = delete;
  ~ChannelOp() {
    if (on_sent) on_sent(AppError::ssh("Channel released"));
  }

  void finish_sent(const Status& s) {
    if (on_sent) {
      auto told = std::move(on_sent);
      on_sent = nullptr;
      told(s);
    } else {
      sent.set_value(s);
    }
  }
  void finish_all(const Status& s) {
    if (!started) finish_sent(s);
    if (wants_reply) reply.set_value(s);
  }
};

}  // namespace

struct ChannelEntry {
  LoopCore* core = nullptr;
  uint64_t id = 0;
  ssh_channel channel = nullptr;  // null once freed (by us, or with the session)
  ssh_channel_callbacks_struct cb{};
  std::shared_ptr<ChannelInbox> inbox;
  std::deque<std::unique_ptr<ChannelOp>> ops;
  std::shared_ptr<std::promise<Status>> opening;  // set while the open awaits the server
  bool remote_closed = false;
  bool local_closed = false;
  // The inbox refused data: what the server sent since waits in libssh's buffers, and the events
  // that came after it wait here, so that the reader sees everything in order.
  bool held = false;
  std::deque<ChannelEvent> deferred;
  // Bytes taken since the receive window was last widened.
  uint64_t since_widened = 0;
};

struct LoopCore : std::enable_shared_from_this<LoopCore> {
  LoopSettings settings;
  LiveSession live;
  UniqueFd wake_fd;
  std::atomic<bool> ended{false};
  std::atomic<bool> stop{false};
  std::thread::id loop_thread;

  mutable std::mutex m;
  std::deque<std::function<void()>> requests;
  std::string end_reason;

  // Loop thread only.
  std::map<uint64_t, std::unique_ptr<ChannelEntry>> channels;
  // Where a widening read would put bytes; mapped but, as widen_window explains, almost never
  // written to, so it costs address space rather than memory.
  std::unique_ptr<char[]> widen_scratch;
  uint64_t next_id = 1;

  bool post(std::function<void()> fn) {
    {
      std::lock_guard lock(m);
      if (ended.load()) return false;
      requests.push_back(std::move(fn));
    }
    wake();
    return true;
  }
  void wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd.get(), &one, sizeof one);
  }
  AppError error() const {
    std::lock_guard lock(m);
    return AppError::ssh(end_reason.empty() ? "Session ended" : end_reason);
  }
  ssh_session session() const { return live.session.get(); }

  void run();
  void run_requests();
  void end(std::string reason, bool send_disconnect);
  void pump(ChannelEntry& e);
  void drain_held(ChannelEntry& e);
  void widen_window(ChannelEntry& e);
  void deliver(ChannelEntry& e, ChannelEvent ev);
  void free_channel(ChannelEntry& e);
  void fail_ops(ChannelEntry& e, const AppError& err);
  Status channel_error(const char* fallback) const {
    const char* text = ssh_get_error(live.session.get());
    return AppError::ssh(text && *text ? text : fallback);
  }
};

// ---- channel callbacks (loop thread, from inside libssh) ----

namespace {

ChannelEntry* entry_of(void* userdata) {
  return static_cast<ChannelEntry*>(userdata);
}

int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* userdata) {
  ChannelEntry* e = entry_of(userdata);
  if (e->held) return 0;  // older bytes wait in libssh's buffer: keep the order
  if (!e->inbox->push_data(static_cast<const char*>(data), len, is_stderr != 0)) {
    e->held = true;
    return 0;
  }
  e->since_widened += len;
  return static_cast<int>(len);
}

void on_eof(ssh_session, ssh_channel, void* userdata) {
  ChannelEvent ev;
  ev.kind = ChannelEvent::Kind::Eof;
  entry_of(userdata)->core->deliver(*entry_of(userdata), std::move(ev));
}

void on_close(ssh_session, ssh_channel, void* userdata) {
  ChannelEntry* e = entry_of(userdata);
  e->remote_closed = true;
  e->core->deliver(*e, ChannelEvent{});
}

void on_exit_status(ssh_session, ssh_channel, int status, void* userdata) {
  ChannelEvent ev;
  ev.kind = ChannelEvent::Kind::ExitStatus;
  ev.exit_status = status;
  entry_of(userdata)->core->deliver(*entry_of(userdata), std::move(ev));
}

void on_exit_signal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
                    void* userdata) {
  ChannelEvent ev;
  ev.kind = ChannelEvent::Kind::ExitSignal;
  ev.signal = signal ? signal : "";
  entry_of(userdata)->core->deliver(*entry_of(userdata), std::move(ev));
}

}  // namespace

void LoopCore::deliver(ChannelEntry& e, ChannelEvent ev) {
  if (e.held) {
    e.deferred.push_back(std::move(ev));
  } else {
    e.inbox->push(std::move(ev));
  }
}

void LoopCore::drain_held(ChannelEntry& e) {
  if (!e.held || !e.channel) return;
  char buf[65536];
  bool more = false;
  for (int is_stderr = 0; is_stderr < 2; ++is_stderr) {
    for (;;) {
      if (e.inbox->full()) {
        more = true;
        break;
      }
      int n = ssh_channel_read_nonblocking(e.channel, buf, sizeof buf, is_stderr);
      if (n <= 0) break;
      // Taken: full() was false just now and only this thread adds.
      e.inbox->push_data(buf, static_cast<size_t>(n), is_stderr != 0);
    }
    if (more) return;
  }
  e.held = false;
  while (!e.deferred.empty()) {
    e.inbox->push(std::move(e.deferred.front()));
    e.deferred.pop_front();
  }
}

void LoopCore::fail_ops(ChannelEntry& e, const AppError& err) {
  for (auto& op : e.ops) op->finish_all(err);
  e.ops.clear();
  if (e.opening) {
    e.opening->set_value(err);
    e.opening.reset();
  }
}

void LoopCore::free_channel(ChannelEntry& e) {
  if (!e.channel) return;
  ssh_remove_channel_callbacks(e.channel, &e.cb);
  ssh_channel_free(e.channel);  // closes it first when still open
  e.channel = nullptr;
}

void LoopCore::pump(ChannelEntry& e) {
  if (!e.channel) return;
  if (e.opening) {
    int rc = ssh_channel_open_session(e.channel);
    if (rc == SSH_AGAIN) return;
    if (rc == SSH_OK) {
      e.opening->set_value(ok_status());
      e.opening.reset();
    } else {
      Status err = channel_error("Could not open a channel");
      e.opening->set_value(err);
      e.opening.reset();
      free_channel(e);
      channels.erase(e.id);  // nobody holds it yet
      return;
    }
  }
  drain_held(e);
  if (e.remote_closed) {
    // Requests still waiting for a reply will never get one.
    fail_ops(e, AppError::ssh("Remote channel is closed"));
    return;
  }
  bool request_pending = false;
  for (auto it = e.ops.begin(); it != e.ops.end();) {
    ChannelOp& op = **it;
    if (op.kind == kClose && it != e.ops.begin()) break;
    if (op.kind == kRequest && !op.started && request_pending) break;
    int rc = op.step(e.channel);
    if (rc == SSH_AGAIN) {
      if (op.kind != kRequest) break;  // stream: the window is full; close: not reached
      if (!op.started) {
        op.started = true;
        op.finish_sent(ok_status());
      }
      request_pending = true;
      ++it;
      continue;
    }
    Status result = rc == SSH_OK ? ok_status() : channel_error("Channel request failed");
    if (op.kind == kClose && rc == SSH_OK) e.local_closed = true;
    op.finish_all(result);
    it = e.ops.erase(it);
  }
  widen_window(e);
}

void LoopCore::widen_window(ChannelEntry& e) {
  if (!e.channel || e.held || e.remote_closed || e.local_closed) return;
  if (e.since_widened < kReceiveWindow / 4) return;
  // libssh has no call to set the window; a read asking for more than the window holds widens
  // it to that size. The read handles packets first, and what arrives meanwhile (at most the old
  // window) must all fit in the inbox, so that nothing stays in libssh's buffer for the read to
  // take; should some stay all the same, it is delivered here, in order.
  if (e.inbox->unread() + kReceiveWindow > e.inbox->limit()) return;
  if (!widen_scratch) widen_scratch = std::make_unique_for_overwrite<char[]>(kReceiveWindow);
  e.since_widened = 0;
  int n = ssh_channel_read_timeout(e.channel, widen_scratch.get(), kReceiveWindow, 0, 0);
  if (n > 0) e.inbox->push_data_unbounded(widen_scratch.get(), static_cast<size_t>(n), false);
}

void LoopCore::run_requests() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(m);
    batch.swap(requests);
  }
  for (auto& fn : batch) fn();
}

void LoopCore::end(std::string reason, bool send_disconnect) {
  {
    std::lock_guard lock(m);
    if (ended.load()) return;
    end_reason = std::move(reason);
    ended.store(true);
  }
  AppError err = error();
  for (auto& [id, e] : channels) {
    fail_ops(*e, err);
    e->held = false;
    while (!e->deferred.empty()) {
      e->inbox->push(std::move(e->deferred.front()));
      e->deferred.pop_front();
    }
    e->inbox->close();
    if (e->channel) ssh_remove_channel_callbacks(e->channel, &e->cb);
    e->channel = nullptr;  // libssh frees its channels with the session
  }
  if (send_disconnect) {
    ssh_session s = session();
    socket_t fd = ssh_get_fd(s);
    ssh_disconnect(s);
    // libssh leaves a socket it was handed open after a disconnect.
    if (fd != SSH_INVALID_SOCKET) ::close(fd);
  }
}

void LoopCore::run() {
  using namespace std::chrono;
  ssh_session s = session();
  Clock::time_point last_activity = Clock::now();
  int keepalives = 0;

  while (!ended.load()) {
    if (stop.load()) {
      end("Connection closed", false);
      break;
    }
    Clock::time_point due = last_activity + settings.keepalive_interval;
    auto wait = duration_cast<milliseconds>(due - Clock::now()).count();
    pollfd pfd[2]{};
    pfd[0].fd = ssh_get_fd(s);
    pfd[0].events = POLLIN;
    if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) pfd[0].events |= POLLOUT;
    pfd[1].fd = wake_fd.get();
    pfd[1].events = POLLIN;
    int n = ::poll(pfd, 2, wait < 0 ? 0 : static_cast<int>(wait) + 1);
    if (n < 0 && errno != EINTR) {
      end("poll failed", false);
      break;
    }
    if (n > 0 && (pfd[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      last_activity = Clock::now();
      keepalives = 0;
    }
    // libssh reads at most 4 KiB from the socket per poll round; going round again while it
    // finds more spares a full loop turn for each of them when the server sends fast.
    for (int round = 0; round < kPollRounds; ++round) {
      if (ssh_event_dopoll(live.event.get(), 0) != SSH_OK) break;
      if (ended.load() || (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR))) break;
    }
    if (pfd[1].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] ssize_t r = ::read(wake_fd.get(), &count, sizeof count);
    }
    run_requests();
    if (ended.load()) break;  // a request disconnected
    for (auto it = channels.begin(); it != channels.end();) {
      auto next = std::next(it);
      pump(*it->second);  // may erase this entry
      it = next;
    }
    if (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) {
      const char* text = ssh_get_error(s);
      end(text && *text ? text : "Connection closed by the server", false);
      break;
    }
    if (Clock::now() >= last_activity + settings.keepalive_interval) {
      if (keepalives >= settings.keepalive_limit) {
        end("Server not responding (keepalive timeout)", false);
        break;
      }
      // A call either sends a request or collects the answer to the one outstanding; the second
      // call makes sure one is outstanding now.
      ssh_send_keepalive(s);
      ssh_send_keepalive(s);
      ++keepalives;
      last_activity = Clock::now();
    }
  }
  // Whatever was posted meanwhile fails now, so that no caller waits for ever.
  run_requests();
  for (auto& [id, e] : channels) fail_ops(*e, error());
  channels.clear();
  ssh_event_remove_session(live.event.get(), s);
  live.event.reset();
  live.session.reset();
}

// ---- SessionLoop ----

SessionLoop::SessionLoop(std::shared_ptr<LoopCore> core) : core_(std::move(core)) {}

std::shared_ptr<SessionLoop> SessionLoop::start(LiveSession live, LoopSettings settings) {
  auto core = std::make_shared<LoopCore>();
  core->settings = settings;
  core->live = std::move(live);
  core->wake_fd = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  ssh_set_blocking(core->session(), 0);
  std::shared_ptr<SessionLoop> loop(new SessionLoop(core));
  loop->thread_ = std::thread([core] {
    core->loop_thread = std::this_thread::get_id();
    pthread_setname_np(pthread_self(), "ssh-loop");
    core->run();
  });
  return loop;
}

SessionLoop::~SessionLoop() {
  core_->stop.store(true);
  core_->wake();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

bool SessionLoop::ended() const {
  return core_->ended.load();
}

std::string SessionLoop::end_reason() const {
  std::lock_guard lock(core_->m);
  return core_->end_reason;
}

void SessionLoop::disconnect() {
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  std::weak_ptr<LoopCore> weak = core_;
  bool posted = core_->post([weak, done] {
    if (auto core = weak.lock(); core && !core->ended.load()) core->end("Disconnected", true);
    done->set_value();
  });
  if (posted) fut.wait();
}

Result<std::shared_ptr<RemoteChannel>> SessionLoop::open_channel() {
  return open_channel(ChannelInbox::kDefaultLimit);
}

Result<std::shared_ptr<RemoteChannel>> SessionLoop::open_channel(size_t inbox_limit) {
  const auto start = Clock::now();
  auto pause = std::chrono::milliseconds(50);
  for (;;) {
    auto opened = open_once(inbox_limit);
    if (opened.ok() || ended()) return opened;
    const auto waited = Clock::now() - start;
    if (waited >= kOpenPatience) return opened;
    if (waited >= kOpenSettle && open_channel_count() == 0) return opened;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(500));
  }
}

size_t SessionLoop::open_channel_count() {
  auto done = std::make_shared<std::promise<size_t>>();
  auto fut = done->get_future();
  LoopCore* raw = core_.get();
  if (!core_->post([raw, done] { done->set_value(raw->channels.size()); })) return 0;
  return fut.get();
}

Result<std::shared_ptr<RemoteChannel>> SessionLoop::open_once(size_t inbox_limit) {
  auto done = std::make_shared<std::promise<Status>>();
  auto fut = done->get_future();
  auto inbox = std::make_shared<ChannelInbox>(inbox_limit);
  std::weak_ptr<LoopCore> weak = core_;
  inbox->set_resume([weak] {
    if (auto core = weak.lock()) core->post([] {});  // the next turn drains what was held
  });
  auto id_slot = std::make_shared<uint64_t>(0);
  LoopCore* raw = core_.get();
  bool posted = core_->post([raw, done, inbox, id_slot] {
    if (raw->ended.load()) return done->set_value(raw->error());
    ssh_channel ch = ssh_channel_new(raw->session());
    if (!ch) return done->set_value(raw->channel_error("Could not create a channel"));
    auto e = std::make_unique<ChannelEntry>();
    e->core = raw;
    e->id = raw->next_id++;
    e->channel = ch;
    e->inbox = inbox;
    ssh_callbacks_init(&e->cb);
    e->cb.userdata = e.get();
    e->cb.channel_data_function = on_data;
    e->cb.channel_eof_function = on_eof;
    e->cb.channel_close_function = on_close;
    e->cb.channel_exit_status_function = on_exit_status;
    e->cb.channel_exit_signal_function = on_exit_signal;
    ssh_set_channel_callbacks(ch, &e->cb);
    e->opening = done;
    *id_slot = e->id;
    ChannelEntry& ref = *e;
    raw->channels.emplace(ref.id, std::move(e));
    raw->pump(ref);  // answers at once when the server was quick; may erase the entry
  });
  if (!posted) return core_->error();
  Status st = fut.get();
  if (!st) return std::move(st).error();
  return std::shared_ptr<RemoteChannel>(new RemoteChannel(core_, *id_slot, inbox));
}

// ---- RemoteChannel ----

RemoteChannel::RemoteChannel(std::shared_ptr<LoopCore> core, uint64_t id,
                             std::shared_ptr<ChannelInbox> inbox)
    : core_(std::move(core)),
      id_(id),
      inbox_(std::move(inbox)),
      queue_(std::make_shared<WriteQueue>()) {}

RemoteChannel::~RemoteChannel() {
  LoopCore* raw = core_.get();
  uint64_t id = id_;
  core_->post([raw, id] {
    auto it = raw->channels.find(id);
    if (it == raw->channels.end()) return;
    raw->fail_ops(*it->second, AppError::ssh("Channel released"));
    raw->free_channel(*it->second);
    raw->channels.erase(it);
  });
}

namespace {

// Hands the operation to the loop, which runs it behind the channel's earlier ones.
bool post_op(LoopCore& core, uint64_t id, std::unique_ptr<ChannelOp> op) {
  LoopCore* raw = &core;
  auto holder = std::make_shared<std::unique_ptr<ChannelOp>>(std::move(op));
  return core.post([raw, id, holder] {
    std::unique_ptr<ChannelOp> op = std::move(*holder);
    auto it = raw->channels.find(id);
    if (raw->ended.load() || it == raw->channels.end() || !it->second->channel) {
      op->finish_all(raw->ended.load() ? raw->error() : AppError::ssh("Channel is closed"));
      return;
    }
    if (it->second->remote_closed || it->second->local_closed) {
      op->finish_all(AppError::ssh("Remote channel is closed"));
      return;
    }
    it->second->ops.push_back(std::move(op));
    raw->pump(*it->second);
  });
}

}  // namespace

Status RemoteChannel::submit(int kind, std::function<int(ssh_channel)> step, Wait wait) {
  auto op = std::make_unique<ChannelOp>();
  op->kind = static_cast<OpKind>(kind);
  op->step = std::move(step);
  op->wants_reply = wait == Wait::Reply;
  auto sent = op->sent.get_future();
  std::future<Status> reply;
  if (op->wants_reply) reply = op->reply.get_future();
  if (!post_op(*core_, id_, std::move(op))) return core_->error();
  Status st = sent.get();
  if (!st || wait == Wait::Sent) return st;
  return reply.get();
}

Status RemoteChannel::exec(const std::string& command) {
  return submit(
      kRequest, [command](ssh_channel ch) { return ssh_channel_request_exec(ch, command.c_str()); },
      Wait::Sent);
}

Status RemoteChannel::env(const std::string& name, const std::string& value) {
  return submit(
      kRequest,
      [name, value](ssh_channel ch) {
        return ssh_channel_request_env(ch, name.c_str(), value.c_str());
      },
      Wait::Reply);
}

Status RemoteChannel::request_pty(const std::string& term, uint32_t cols, uint32_t rows) {
  return submit(
      kRequest,
      [term, cols, rows](ssh_channel ch) {
        return ssh_channel_request_pty_size(ch, term.c_str(), static_cast<int>(cols),
                                            static_cast<int>(rows));
      },
      Wait::Reply);
}

Status RemoteChannel::shell() {
  return submit(
      kRequest, [](ssh_channel ch) { return ssh_channel_request_shell(ch); }, Wait::Reply);
}

Status RemoteChannel::subsystem(const std::string& name) {
  return submit(
      kRequest, [name](ssh_channel ch) { return ssh_channel_request_subsystem(ch, name.c_str()); },
      Wait::Reply);
}

Status RemoteChannel::window_change(uint32_t cols, uint32_t rows) {
  return submit(
      kRequest,
      [cols, rows](ssh_channel ch) {
        return ssh_channel_change_pty_size(ch, static_cast<int>(cols), static_cast<int>(rows));
      },
      Wait::Sent);
}

Status RemoteChannel::signal(const std::string& name) {
  return submit(
      kRequest,
      [name](ssh_channel ch) { return ssh_channel_request_send_signal(ch, name.c_str()); },
      Wait::Sent);
}

namespace {

// A step that gives libssh the bytes as far as the server's window lets it.
std::function<int(ssh_channel)> write_step(std::shared_ptr<const std::string> data) {
  auto offset = std::make_shared<size_t>(0);
  return [data = std::move(data), offset](ssh_channel ch) {
    while (*offset < data->size()) {
      size_t left = data->size() - *offset;
      uint32_t chunk = left > 0x100000 ? 0x100000 : static_cast<uint32_t>(left);
      int n = ssh_channel_write(ch, data->data() + *offset, chunk);
      if (n < 0) return SSH_ERROR;
      if (n == 0) return SSH_AGAIN;
      *offset += static_cast<size_t>(n);
    }
    return SSH_OK;
  };
}

}  // namespace

Status RemoteChannel::write(std::string_view bytes) {
  // What goes this way is small and may be secret (a sudo password, keys typed in a terminal):
  // the copy is wiped once sent.
  auto copy = std::make_shared<SecretText>(bytes, "");
  return submit(kStream, write_step(std::shared_ptr<const std::string>(copy, &copy->value)),
                Wait::Sent);
}

struct WriteQueue {
  std::mutex m;
  std::condition_variable cv;
  size_t queued = 0;
  std::optional<AppError> failure;
};

Status RemoteChannel::write_queued(std::string bytes) {
  const size_t size = bytes.size();
  {
    std::unique_lock lock(queue_->m);
    // One write always goes, however large, so that a big packet cannot wait for ever.
    queue_->cv.wait(lock, [&] {
      return queue_->failure || queue_->queued == 0 || queue_->queued + size <= kQueuedWriteLimit;
    });
    if (queue_->failure) return *queue_->failure;
    queue_->queued += size;
  }
  auto op = std::make_unique<ChannelOp>();
  op->kind = kStream;
  op->step = write_step(std::make_shared<const std::string>(std::move(bytes)));
  op->on_sent = [q = queue_, size](const Status& st) {
    std::lock_guard lock(q->m);
    q->queued -= size;
    if (!st && !q->failure) q->failure = st.error();
    q->cv.notify_all();
  };
  // An operation the loop refused is dropped, and dropping it has already given its bytes back.
  if (!post_op(*core_, id_, std::move(op))) return core_->error();
  return ok_status();
}

Status RemoteChannel::eof() {
  return submit(
      kStream, [](ssh_channel ch) { return ssh_channel_send_eof(ch); }, Wait::Sent);
}

Status RemoteChannel::close() {
  return submit(
      kClose, [](ssh_channel ch) { return ssh_channel_close(ch); }, Wait::Sent);
}

ChannelEvent RemoteChannel::next() {
  return inbox_->next();
}

std::optional<ChannelEvent> RemoteChannel::next_unless(const std::function<bool()>& stop) {
  return inbox_->next_unless(stop);
}

void RemoteChannel::wake() {
  inbox_->wake();
}

}  // namespace qv

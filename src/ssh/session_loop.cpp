#include "ssh/session_loop.hpp"

#include <libssh/server.h>  // ssh_send_keepalive
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>

#include "ssh/session_loop_core.hpp"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

// How many poll rounds one loop turn may give libssh before it serves requests again.
constexpr int kPollRounds = 64;
// The receive window we keep open on a busy channel. libssh alone keeps at most 1.25 MB, which
// caps a download at 20 ms round trip near 30 MiB/s; OpenSSH's own client keeps 2 MiB.
constexpr uint32_t kReceiveWindow = 4 * 1024 * 1024;

// ---- channel callbacks (loop thread, from inside libssh) ----

ChannelEntry* entry_of(void* userdata) {
  return static_cast<ChannelEntry*>(userdata);
}

int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* userdata) {
  ChannelEntry* e = entry_of(userdata);
  ++e->arrivals;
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
  // Every read from libssh opens the channel's window again to 1.25 MB, however much libssh
  // still holds. Taken a bit at a time, held bytes would so let the server send on without end
  // while the reader is behind (a terminal showing `yes` buffered megabytes here, and Ctrl+C
  // showed only once they were drawn). So a held channel is read only once its reader has room,
  // and then all that libssh holds is taken at once: the inbox may pass its limit by that much,
  // and only the window one read reopens can arrive before the inbox stops taking again.
  if (e.inbox->full()) return;
  char buf[65536];
  // libssh reads nothing more of a channel closed on our side: what it holds then stays unread
  // for good (its reader has let the channel go), and the events behind it are delivered.
  bool readable = !e.local_closed;
  for (int is_stderr = 0; is_stderr < 2 && readable; ++is_stderr) {
    int buffered = ssh_channel_poll(e.channel, is_stderr);
    while (buffered > 0) {
      int n = ssh_channel_read_nonblocking(
          e.channel, buf, static_cast<uint32_t>(std::min<size_t>(sizeof buf, buffered)), is_stderr);
      if (n < 0) readable = false;
      if (n <= 0) break;
      e.inbox->push_data_unbounded(buf, static_cast<size_t>(n), is_stderr != 0);
      buffered -= n;
    }
  }
  // libssh handles packets whenever a buffer runs empty, so more may have come in meanwhile. It
  // is taken on the next turn, which comes at once: the events held back behind it must not
  // pass it, and nothing else may be about to wake the loop.
  const uint64_t arrived = e.arrivals;
  if (readable && (ssh_channel_poll(e.channel, 0) > 0 || ssh_channel_poll(e.channel, 1) > 0 ||
                   e.arrivals != arrived)) {
    wake();
    return;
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

Result<std::shared_ptr<RemoteChannel>> SessionLoop::open_channel(ChannelUse use) {
  return open_channel(ChannelInbox::kDefaultLimit, use);
}

namespace {

AppError session_limit_error(size_t open) {
  return AppError::msg("The server allows " + std::to_string(open) +
                       " sessions per connection and all are in use: close a terminal, or "
                       "raise MaxSessions in the server's sshd_config");
}

}  // namespace

Result<std::shared_ptr<RemoteChannel>> SessionLoop::open_channel(size_t inbox_limit,
                                                                 ChannelUse use) {
  const auto start = Clock::now();
  const auto patience = use == ChannelUse::Command ? kOpenPatience : kOpenSettle;
  auto pause = std::chrono::milliseconds(50);
  for (;;) {
    auto opened = open_once(inbox_limit);
    if (opened.ok() || ended()) return opened;
    const auto waited = Clock::now() - start;
    if (waited >= kOpenSettle) {
      const size_t open = open_channel_count();
      if (open == 0) return opened;
      if (waited >= patience) return session_limit_error(open);
    }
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

}  // namespace qv

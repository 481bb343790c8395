#pragma once
// The inside of a SessionLoop, shared by the loop (session_loop.cpp) and the channel handles it
// gives out (remote_channel.cpp): the loop thread's record of each channel and the operations
// queued on it.
#include <libssh/callbacks.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lib/app_error.hpp"
#include "lib/fd.hpp"
#include "ssh/channel_inbox.hpp"
#include "ssh/session_loop.hpp"

namespace qv {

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
  // Data packets libssh has handed the data callback, taken or not.
  uint64_t arrivals = 0;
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

}  // namespace qv

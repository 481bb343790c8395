#pragma once
// One thread per SSH connection. It owns the libssh session (non-blocking) and nothing else
// touches it: other threads post requests through a queue and wake the thread with an eventfd;
// channel traffic reaches readers through each channel's inbox. The loop also keeps the
// connection alive (our own keepalive timer) and publishes whether the session has ended.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "lib/app_error.hpp"
#include "ssh/channel_event.hpp"
#include "ssh/libssh_ptr.hpp"

namespace qv {

class ChannelInbox;
class RemoteChannel;
struct LoopCore;
struct WriteQueue;

// What a channel is for, which decides how long its open waits for a free session slot.
enum class ChannelUse {
  Command,  // a command that ends by itself: waits for one of the others to end
  Brief,    // a terminal or other long-lived channel, or a probe that can skip its turn
};

struct LoopSettings {
  // Silence from the server for this long makes the loop send a keepalive request ...
  std::chrono::milliseconds keepalive_interval{std::chrono::seconds(20)};
  // ... and after this many unanswered ones, one more silent interval ends the session.
  int keepalive_limit = 4;
};

// A session whose handshake is done, ready to be served. The event holds the session; the
// socket belongs to libssh (handed over with SSH_OPTIONS_FD before ssh_connect).
struct LiveSession {
  SshSessionPtr session;
  SshEventPtr event;
};

class SessionLoop {
 public:
  static std::shared_ptr<SessionLoop> start(LiveSession live, LoopSettings settings = {});
  // Stops the thread and frees the session without a disconnect message (which closes the TCP
  // connection). Channels still held fail from then on.
  ~SessionLoop();
  SessionLoop(const SessionLoop&) = delete;
  SessionLoop& operator=(const SessionLoop&) = delete;

  // Any thread; never calls libssh.
  bool ended() const;
  // Why the session ended ("" while it runs).
  std::string end_reason() const;

  // Sends an SSH disconnect (reason 11, by application) and ends the session; returns once the
  // loop has done so. Nothing happens when the session has already ended.
  void disconnect();

  // Opens a session channel and waits for the server's answer. Must not be called on the loop
  // thread (nor may any blocking call of RemoteChannel).
  //
  // A server serves a bounded number of sessions per connection (OpenSSH: MaxSessions, 10), and
  // it frees a slot only once it has processed a channel's close. So a refused open is tried
  // again for up to kOpenSettle (channels we closed a moment ago may still count). A command
  // (ChannelUse::Command) also waits up to kOpenPatience while other channels of this connection
  // are open, since commands end soon and free their slots; a terminal or a periodic probe does
  // not wait behind them. A refusal while other channels are open fails with a text that names
  // the limit.
  Result<std::shared_ptr<RemoteChannel>> open_channel(ChannelUse use = ChannelUse::Command);
  // As open_channel(), holding at most about `inbox_limit` received bytes for the reader before
  // the channel's window stops growing (a small limit keeps a paused reader's backlog small).
  Result<std::shared_ptr<RemoteChannel>> open_channel(size_t inbox_limit,
                                                      ChannelUse use = ChannelUse::Command);

  static constexpr std::chrono::milliseconds kOpenPatience{30000};
  static constexpr std::chrono::milliseconds kOpenSettle{2000};

 private:
  explicit SessionLoop(std::shared_ptr<LoopCore> core);
  Result<std::shared_ptr<RemoteChannel>> open_once(size_t inbox_limit);
  // How many channels of this connection are open now (asks the loop).
  size_t open_channel_count();
  std::shared_ptr<LoopCore> core_;
  std::thread thread_;
};

// One session channel. Its blocking calls wait for the loop thread, never for the network,
// except where a call says it waits for the server's reply.
class RemoteChannel {
 public:
  ~RemoteChannel();  // closes the channel (if still open) and frees it on the loop
  RemoteChannel(const RemoteChannel&) = delete;
  RemoteChannel& operator=(const RemoteChannel&) = delete;

  // Sends an exec request with want-reply; does not wait for the reply (a refusal shows as the
  // server closing the channel without an exit status).
  Status exec(const std::string& command);
  // These wait for the server's reply; a refusal fails with "SSH error: Channel request ...
  // failed".
  Status env(const std::string& name, const std::string& value);
  Status request_pty(const std::string& term, uint32_t cols, uint32_t rows);
  Status shell();
  Status subsystem(const std::string& name);
  // No reply is asked for these.
  Status window_change(uint32_t cols, uint32_t rows);
  Status signal(const std::string& name);  // "INT", "TERM", ... (without "SIG")
  // Queued in order behind earlier requests; returns when libssh has taken every byte (which may
  // wait for the server's window).
  Status write(std::string_view bytes);
  // As write(), but returns as soon as the loop has the bytes, so that the caller prepares the
  // next while the loop encrypts and sends these. It waits while kQueuedWriteLimit bytes are
  // queued. A failure is returned by a later call (and the channel closes or the session ends).
  Status write_queued(std::string bytes);
  static constexpr size_t kQueuedWriteLimit = 4 * 1024 * 1024;
  Status eof();
  // Sends close (after eof); the reader then sees Closed once the server answers or the session
  // ends.
  Status close();

  // The events in the server's order; Closed last, and again on every later call.
  ChannelEvent next();
  // As next(), but returns none as soon as stop() holds; wake() makes a waiting reader check
  // stop() again (a cancel from another thread).
  std::optional<ChannelEvent> next_unless(const std::function<bool()>& stop);
  void wake();

 private:
  friend class SessionLoop;
  friend struct LoopCore;
  RemoteChannel(std::shared_ptr<LoopCore> core, uint64_t id, std::shared_ptr<ChannelInbox> inbox);
  enum class Wait { Sent, Reply };
  Status submit(int kind, std::function<int(ssh_channel)> step, Wait wait);

  std::shared_ptr<LoopCore> core_;
  uint64_t id_;
  std::shared_ptr<ChannelInbox> inbox_;
  std::shared_ptr<WriteQueue> queue_;
};

}  // namespace qv

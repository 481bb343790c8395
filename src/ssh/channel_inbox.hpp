#pragma once
// The events of one channel on their way from the session loop to the channel's reader. The loop
// pushes; one reader pulls, blocking. Received bytes are bounded: past `limit` the loop leaves
// data in libssh's buffer (whose window then stops growing, so the server pauses) until the
// reader has taken enough to ask for more.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "ssh/channel_event.hpp"

namespace qv {

class ChannelInbox {
 public:
  static constexpr size_t kDefaultLimit = 8 * 1024 * 1024;
  explicit ChannelInbox(size_t limit = kDefaultLimit) : limit_(limit) {}

  // ---- loop side ----
  // False when the inbox is full: the data was not taken.
  bool push_data(const char* data, size_t len, bool is_stderr);
  void push(ChannelEvent ev);
  // Data that must not wait, whatever the limit.
  void push_data_unbounded(const char* data, size_t len, bool is_stderr);
  // Pushes Closed once; later pushes of any kind are ignored.
  void close();
  // Called when a reader has drained a full inbox, so the loop can fetch what it held back.
  void set_resume(std::function<void()> resume);
  // True when the inbox holds its limit. The loop then keeps the rest back, as after a refused
  // push, and is resumed once the reader has drained the inbox: without that, a loop that stopped
  // on a full inbox would wait for the server, whose window it has let close.
  bool full();

  // ---- reader side ----
  // The next event. After Closed it answers Closed again. With `stop`, waiting ends with none as
  // soon as stop() is true; wake() makes a waiting reader look at stop() again.
  ChannelEvent next();
  std::optional<ChannelEvent> next_unless(const std::function<bool()>& stop);
  void wake();
  size_t unread() const;
  size_t limit() const { return limit_; }

 private:
  std::optional<ChannelEvent> take_locked(std::unique_lock<std::mutex>& lock);

  const size_t limit_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<ChannelEvent> events_;
  size_t bytes_ = 0;
  bool closed_ = false;  // Closed pushed
  bool delivered_closed_ = false;
  bool stalled_ = false;  // the loop was refused data
  std::function<void()> resume_;
};

}  // namespace qv

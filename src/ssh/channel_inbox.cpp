/*
 * Queues a channel's events under one mutex, with a byte count that pushes raise and take_locked()
 * lowers. Both blocking readers go through take_locked(), which also restarts a held-back loop
 * once enough has been read. Closing appends a last event, so whatever was queued before it is
 * still delivered first.
 */
#include "ssh/channel_inbox.hpp"

namespace qv {

bool ChannelInbox::push_data(const char* data, size_t len, bool is_stderr) {
  std::lock_guard lock(m_);
  if (closed_) return true;  // nobody will read it: let the loop drop it
  // The check comes before the add, so a chunk is taken whole and may overshoot: with a limit of
  // 100 and 99 bytes unread, 50 more are accepted and the next push is refused.
  if (bytes_ >= limit_) {
    stalled_ = true;
    return false;
  }
  ChannelEvent ev;
  ev.kind = ChannelEvent::Kind::Data;
  ev.data.assign(data, len);
  ev.is_stderr = is_stderr;
  bytes_ += len;
  events_.push_back(std::move(ev));
  cv_.notify_all();
  return true;
}

void ChannelInbox::push(ChannelEvent ev) {
  if (ev.kind == ChannelEvent::Kind::Closed) return close();
  std::lock_guard lock(m_);
  if (closed_) return;
  bytes_ += ev.data.size();
  events_.push_back(std::move(ev));
  cv_.notify_all();
}

void ChannelInbox::close() {
  std::lock_guard lock(m_);
  if (closed_) return;
  closed_ = true;
  events_.push_back(ChannelEvent{});
  cv_.notify_all();
}

void ChannelInbox::set_resume(std::function<void()> resume) {
  std::lock_guard lock(m_);
  resume_ = std::move(resume);
}

void ChannelInbox::push_data_unbounded(const char* data, size_t len, bool is_stderr) {
  ChannelEvent ev;
  ev.kind = ChannelEvent::Kind::Data;
  ev.data.assign(data, len);
  ev.is_stderr = is_stderr;
  push(std::move(ev));
}

size_t ChannelInbox::unread() const {
  std::lock_guard lock(m_);
  return bytes_;
}

bool ChannelInbox::full() {
  std::lock_guard lock(m_);
  if (bytes_ < limit_) return false;
  stalled_ = true;
  return true;
}

std::optional<ChannelEvent> ChannelInbox::take_locked(std::unique_lock<std::mutex>& lock) {
  if (events_.empty()) {
    if (delivered_closed_) return ChannelEvent{};
    return std::nullopt;
  }
  ChannelEvent ev = std::move(events_.front());
  events_.pop_front();
  bytes_ -= ev.data.size();
  if (ev.kind == ChannelEvent::Kind::Closed) delivered_closed_ = true;
  if (stalled_ && bytes_ <= limit_ / 2) {
    stalled_ = false;
    // Runs unlocked, on the reader's thread, so that the callback can call back into this inbox,
    // whose mutex is not recursive.
    auto resume = resume_;
    if (resume) {
      lock.unlock();
      resume();
      lock.lock();
    }
  }
  return ev;
}

ChannelEvent ChannelInbox::next() {
  std::unique_lock lock(m_);
  for (;;) {
    if (auto ev = take_locked(lock)) return std::move(*ev);
    cv_.wait(lock);
  }
}

std::optional<ChannelEvent> ChannelInbox::next_unless(const std::function<bool()>& stop) {
  std::unique_lock lock(m_);
  for (;;) {
    // Asked before the queue, so a stop wins over events still waiting. It runs under the lock and
    // must not call this inbox.
    if (stop()) return std::nullopt;
    if (auto ev = take_locked(lock)) return ev;
    cv_.wait(lock);
  }
}

void ChannelInbox::wake() {
  // Without the lock, the notify could fall between a reader's stop() check and its wait, and be
  // lost.
  std::lock_guard lock(m_);
  cv_.notify_all();
}

}  // namespace qv

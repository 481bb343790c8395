#pragma once
// A bounded queue of byte chunks between one producer and one consumer. Either side may close
// it: the producer when it has no more, the consumer when it has given up.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

class ChunkQueue {
 public:
  explicit ChunkQueue(size_t capacity) : capacity_(capacity) {}

  // Waits while the queue is full. False when the consumer has gone.
  bool push(std::string chunk) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return q_.size() < capacity_ || receiver_gone_; });
    if (receiver_gone_) return false;
    q_.push_back(std::move(chunk));
    cv_.notify_all();
    return true;
  }
  // None once the producer has closed and everything queued was taken.
  std::optional<std::string> pop() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !q_.empty() || sender_done_; });
    if (q_.empty()) return std::nullopt;
    std::string c = std::move(q_.front());
    q_.pop_front();
    cv_.notify_all();
    return c;
  }
  void close_sender() {
    std::lock_guard lock(m_);
    sender_done_ = true;
    cv_.notify_all();
  }
  void close_receiver() {
    std::lock_guard lock(m_);
    receiver_gone_ = true;
    q_.clear();
    cv_.notify_all();
  }

 private:
  const size_t capacity_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> q_;
  bool sender_done_ = false;
  bool receiver_gone_ = false;
};

}  // namespace qv

/*
 * Counts bytes in flight under one mutex that also guards both flags, and a source woken from its
 * wait checks them again before going on.
 */
#include "lib/flow_gate.hpp"

namespace qv {

void FlowGate::sent(size_t n) {
  std::lock_guard lock(m_);
  outstanding_ += n;
  if (outstanding_ >= marks_.high) paused_ = true;
}

void FlowGate::acknowledged(size_t n) {
  std::lock_guard lock(m_);
  outstanding_ -= n < outstanding_ ? n : outstanding_;
  // Between the marks nothing changes: with high 100 and low 40, a gate closed at 100 is still
  // closed at 41 and opens at 40.
  if (paused_ && outstanding_ <= marks_.low) {
    paused_ = false;
    cv_.notify_all();
  }
}

bool FlowGate::wait_open(const std::function<bool()>& stop) {
  std::unique_lock lock(m_);
  for (;;) {
    // stop() runs with the mutex held, so it must not call back into this gate.
    if (stop && stop()) return false;
    if (!paused_ || released_) return true;
    cv_.wait(lock);
  }
}

void FlowGate::wake() {
  std::lock_guard lock(m_);
  cv_.notify_all();
}

void FlowGate::release() {
  std::lock_guard lock(m_);
  released_ = true;
  cv_.notify_all();
}

bool FlowGate::released() const {
  std::lock_guard lock(m_);
  return released_;
}

bool FlowGate::paused() const {
  std::lock_guard lock(m_);
  return paused_ && !released_;
}

size_t FlowGate::unacknowledged() const {
  std::lock_guard lock(m_);
  return outstanding_;
}

}  // namespace qv

/*
 * Keeps wake-ups by id, so that each guard removes just its own.
 */
#include "ssh/job_flag.hpp"

#include <vector>

namespace qv {

void JobFlag::cancel() {
  cancelled_.store(true, std::memory_order_seq_cst);
  std::lock_guard lock(m_);
  // Runs under the lock: a wake that registers or drops a waiter here would deadlock.
  for (auto& [id, wake] : waiters_) wake();
}

std::unique_ptr<JobFlag::Waiter> JobFlag::on_cancel(std::function<void()> wake) {
  std::lock_guard lock(m_);
  uint64_t id = next_++;
  waiters_.emplace(id, std::move(wake));
  return std::make_unique<Waiter>(shared_from_this(), id);
}

JobFlag::Waiter::~Waiter() {
  std::lock_guard lock(flag_->m_);
  flag_->waiters_.erase(id_);
}

}  // namespace qv

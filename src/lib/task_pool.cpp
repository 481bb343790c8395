#include "lib/task_pool.hpp"

#include <chrono>
#include <thread>

namespace qv {

TaskPool::TaskPool(size_t keep_threads) : core_(std::make_shared<Core>()) {
  core_->keep = keep_threads == 0 ? 1 : keep_threads;
}

TaskPool::~TaskPool() {
  std::lock_guard lock(core_->m);
  core_->stopping = true;
  core_->cv.notify_all();
}

void TaskPool::spawn(std::function<void()> task) {
  std::unique_lock lock(core_->m);
  core_->queue.push_back(std::move(task));
  if (core_->idle >= core_->queue.size()) {
    core_->cv.notify_one();
    return;
  }
  ++core_->threads;
  lock.unlock();
  std::thread(worker, core_).detach();
}

void TaskPool::spawn_in_order(std::function<void()> task) {
  {
    std::lock_guard lock(core_->m);
    core_->in_order.push_back(std::move(task));
    if (core_->in_order_running) return;
    core_->in_order_running = true;
  }
  spawn([core = core_] { drain_in_order(core); });
}

void TaskPool::drain_in_order(const std::shared_ptr<Core>& core) {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(core->m);
      if (core->in_order.empty()) {
        core->in_order_running = false;
        return;
      }
      task = std::move(core->in_order.front());
      core->in_order.pop_front();
    }
    task();
  }
}

void TaskPool::worker(std::shared_ptr<Core> core) {
  using namespace std::chrono_literals;
  std::unique_lock lock(core->m);
  for (;;) {
    if (!core->queue.empty()) {
      auto task = std::move(core->queue.front());
      core->queue.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // drop captures outside the lock
      lock.lock();
      continue;
    }
    if (core->stopping) break;
    ++core->idle;
    bool woke =
        core->cv.wait_for(lock, 30s, [&] { return !core->queue.empty() || core->stopping; });
    --core->idle;
    if (!woke && core->threads > core->keep) break;
  }
  --core->threads;
}

}  // namespace qv

/*
 * Runs tasks on detached threads that share one core with its queue, counts and mutex. spawn wakes
 * an idle worker or starts a new thread; a worker runs its task unlocked, then looks for another.
 * Ordered tasks wait in a line per key, which one pool task drains.
 */
#include "lib/task_pool.hpp"

#include <chrono>
#include <thread>

namespace qv {

TaskPool::TaskPool(size_t keep_threads) : core_(std::make_shared<Core>()) {
  core_->keep = keep_threads == 0 ? 1 : keep_threads;
}

// Tasks already queued still run, as a worker heeds stopping only once the queue is empty.
TaskPool::~TaskPool() {
  std::lock_guard lock(core_->m);
  core_->stopping = true;
  core_->cv.notify_all();
}

void TaskPool::spawn(std::function<void()> task) {
  std::unique_lock lock(core_->m);
  core_->queue.push_back(std::move(task));
  // A woken worker counts as idle until it has the lock again, so idle is weighed against the
  // whole queue: with 1 idle and 2 queued, another thread starts.
  if (core_->idle >= core_->queue.size()) {
    core_->cv.notify_one();
    return;
  }
  ++core_->threads;
  lock.unlock();
  std::thread(worker, core_).detach();
}

void TaskPool::spawn_in_order(const std::string& key, std::function<void()> task) {
  {
    std::lock_guard lock(core_->m);
    auto [line, fresh] = core_->in_order.try_emplace(key);
    line->second.push_back(std::move(task));
    if (!fresh) return;
  }
  spawn([core = core_, key] { drain_in_order(core, key); });
}

void TaskPool::drain_in_order(const std::shared_ptr<Core>& core, const std::string& key) {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(core->m);
      auto line = core->in_order.find(key);
      // The check and the removal share one lock, so a task added later finds no line and starts a
      // fresh drain.
      if (line->second.empty()) {
        core->in_order.erase(line);
        return;
      }
      task = std::move(line->second.front());
      line->second.pop_front();
    }
    task();
    task = nullptr;  // drop captures outside the lock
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

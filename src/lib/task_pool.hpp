#pragma once
// Worker threads for task commands. Tasks may block (network waits, futures), so the pool never
// makes a task queue behind a busy worker: it starts another thread when none is idle, and lets
// surplus threads go after a while without work.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace qv {

class TaskPool {
 public:
  explicit TaskPool(size_t keep_threads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Threads are detached and end when idle; the pool's shared core outlives this object.
  ~TaskPool();

  void spawn(std::function<void()> task);

 private:
  struct Core {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    size_t threads = 0;
    size_t idle = 0;
    size_t keep = 0;
    bool stopping = false;
  };
  static void worker(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace qv

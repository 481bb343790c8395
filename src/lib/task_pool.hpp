#pragma once
// Worker threads for task commands. Tasks may block (network waits, futures), so the pool never
// makes a task queue behind a busy worker: it starts another thread when none is idle, and lets
// surplus threads go after a while without work.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

class TaskPool {
 public:
  explicit TaskPool(size_t keep_threads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Threads are detached and end when idle; the pool's shared core outlives this object.
  ~TaskPool();

  void spawn(std::function<void()> task);
  // Tasks given here run one after another, in the order given, each on a pool thread: for work
  // whose effects must keep the order of the calls (catalogue changes).
  void spawn_in_order(std::function<void()> task) {
    spawn_in_order(std::string(), std::move(task));
  }
  // The same, one line of tasks per key; lines of different keys run beside each other (a
  // terminal's keystrokes keep their order, and a terminal whose writes block holds up no other).
  void spawn_in_order(const std::string& key, std::function<void()> task);

 private:
  struct Core {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    size_t threads = 0;
    size_t idle = 0;
    size_t keep = 0;
    bool stopping = false;
    // A line exists while a pool task drains it, and goes when it is empty.
    std::map<std::string, std::deque<std::function<void()>>, std::less<>> in_order;
  };
  static void worker(std::shared_ptr<Core> core);
  static void drain_in_order(const std::shared_ptr<Core>& core, const std::string& key);
  std::shared_ptr<Core> core_;
};

}  // namespace qv

#pragma once
// The cancel record of a job: a flag set once, and the wake-ups of whoever waits on the job.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace qv {

class JobFlag : public std::enable_shared_from_this<JobFlag> {
 public:
  bool cancelled() const { return cancelled_.load(); }
  // Sets the flag, then wakes every waiter registered at this moment.
  void cancel();

  // Calls `wake` on cancel for as long as the returned guard lives (a wake registered after the
  // cancel is not called: check cancelled() after registering).
  class Waiter {
   public:
    Waiter(std::shared_ptr<JobFlag> flag, uint64_t id) : flag_(std::move(flag)), id_(id) {}
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter();

   private:
    std::shared_ptr<JobFlag> flag_;
    uint64_t id_;
  };
  [[nodiscard]] std::unique_ptr<Waiter> on_cancel(std::function<void()> wake);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex m_;
  std::map<uint64_t, std::function<void()>> waiters_;
  uint64_t next_ = 0;
};

}  // namespace qv

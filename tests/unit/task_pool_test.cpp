// Tasks given in order run one at a time in that order, while other tasks go on beside them.
#include "lib/task_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {
namespace {

TEST(TaskPool, InOrderTasksRunOneAtATimeInTheOrderGiven) {
  TaskPool pool(2);
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> order;
  int running = 0, most = 0;
  constexpr int kTasks = 30;
  for (int i = 0; i < kTasks; ++i) {
    pool.spawn_in_order([&, i] {
      {
        std::lock_guard lock(m);
        most = std::max(most, ++running);
      }
      // Earlier tasks take longer, so a task that overtook another would show.
      std::this_thread::sleep_for(std::chrono::microseconds((kTasks - i) * 100));
      std::lock_guard lock(m);
      --running;
      order.push_back(i);
      cv.notify_all();
    });
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return order.size() == kTasks; }));
  std::vector<int> want(kTasks);
  for (int i = 0; i < kTasks; ++i) want[i] = i;
  EXPECT_EQ(order, want);
  EXPECT_EQ(most, 1);
}

TEST(TaskPool, AWaitingInOrderTaskHoldsUpNoOtherTask) {
  TaskPool pool(1);
  std::promise<void> release;
  std::promise<void> done;
  pool.spawn_in_order([&] {
    release.get_future().wait();  // like a save waiting on the keyring
    done.set_value();
  });
  std::promise<void> other;
  pool.spawn([&] { other.set_value(); });
  EXPECT_EQ(other.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace qv

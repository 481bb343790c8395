// Tasks given in order run one at a time in that order, while other tasks go on beside them.
#include "lib/task_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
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

TEST(TaskPool, InOrderLinesOfDifferentKeysRunBesideEachOther) {
  TaskPool pool(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex m;
  std::vector<std::string> done;
  auto record = [&](std::string what) {
    std::lock_guard lock(m);
    done.push_back(std::move(what));
  };
  // A terminal whose shell stopped reading: its write blocks, and its next write waits behind it.
  pool.spawn_in_order("stuck", [&] {
    released.wait();
    record("stuck 1");
  });
  pool.spawn_in_order("stuck", [&] { record("stuck 2"); });
  std::promise<void> other;
  pool.spawn_in_order("other", [&] {
    record("other");
    other.set_value();
  });
  ASSERT_EQ(other.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(done, std::vector<std::string>{"other"});
  }
  release.set_value();
  std::promise<void> last;
  pool.spawn_in_order("stuck", [&] { last.set_value(); });
  ASSERT_EQ(last.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::lock_guard lock(m);
  EXPECT_EQ(done, (std::vector<std::string>{"other", "stuck 1", "stuck 2"}));
}

}  // namespace
}  // namespace qv

// The channel inbox and the job flag: the hand-over points between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "ssh/channel_inbox.hpp"
#include "ssh/job_flag.hpp"

namespace qv {
namespace {

using K = ChannelEvent::Kind;

TEST(ChannelInbox, OrderLimitResumeAndClose) {
  ChannelInbox inbox(10);
  std::atomic<int> resumed = 0;
  inbox.set_resume([&] { ++resumed; });
  EXPECT_TRUE(inbox.push_data("123", 3, false));
  EXPECT_TRUE(inbox.push_data("4567890", 7, true));
  EXPECT_TRUE(inbox.full());
  EXPECT_FALSE(inbox.push_data("x", 1, false));  // refused: the loop keeps it
  ChannelEvent status;
  status.kind = K::ExitStatus;
  status.exit_status = 4;
  inbox.push(status);  // events other than data are never refused
  inbox.close();
  inbox.close();

  ChannelEvent a = inbox.next();
  EXPECT_EQ(a.data, "123");
  EXPECT_EQ(resumed, 0);  // still more than half full
  ChannelEvent b = inbox.next();
  EXPECT_EQ(b.data, "4567890");
  EXPECT_TRUE(b.is_stderr);
  EXPECT_EQ(resumed, 1);  // drained: the loop is asked for what it held back
  EXPECT_EQ(inbox.next().exit_status, 4);
  EXPECT_EQ(inbox.next().kind, K::Closed);
  EXPECT_EQ(inbox.next().kind, K::Closed);         // and again
  EXPECT_TRUE(inbox.push_data("late", 4, false));  // taken and dropped
  EXPECT_EQ(inbox.next().kind, K::Closed);
}

TEST(ChannelInbox, ALoopThatFoundItFullIsResumedOnceDrained) {
  // The loop filled it while fetching held-back bytes, and stopped because it was full: no push
  // was refused, yet the loop waits to be resumed.
  ChannelInbox inbox(10);
  std::atomic<int> resumed = 0;
  inbox.set_resume([&] { ++resumed; });
  EXPECT_FALSE(inbox.full());
  EXPECT_TRUE(inbox.push_data("1234567890", 10, false));
  EXPECT_TRUE(inbox.full());
  EXPECT_EQ(inbox.next().data, "1234567890");
  EXPECT_EQ(resumed, 1);
  EXPECT_TRUE(inbox.push_data("x", 1, false));
  EXPECT_EQ(inbox.next().data, "x");
  EXPECT_EQ(resumed, 1);  // not full since: nothing was held back
}

TEST(ChannelInbox, AWaitingReaderIsWokenToCheckItsStop) {
  ChannelInbox inbox;
  std::atomic<bool> stop = false;
  auto reader = std::async(std::launch::async,
                           [&] { return inbox.next_unless([&] { return stop.load(); }); });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  stop = true;
  inbox.wake();
  EXPECT_FALSE(reader.get().has_value());
  // A stop that already holds wins over waiting events.
  inbox.push_data("x", 1, false);
  EXPECT_FALSE(inbox.next_unless([] { return true; }).has_value());
  EXPECT_EQ(inbox.next_unless([] { return false; })->data, "x");
}

TEST(JobFlag, CancelSetsTheFlagThenWakesCurrentWaiters) {
  auto flag = std::make_shared<JobFlag>();
  int woken = 0;
  bool flag_seen_set = false;
  {
    auto waiter = flag->on_cancel([&] {
      ++woken;
      flag_seen_set = flag->cancelled();
    });
    flag->cancel();
  }
  EXPECT_TRUE(flag->cancelled());
  EXPECT_EQ(woken, 1);
  EXPECT_TRUE(flag_seen_set);
  flag->cancel();  // the waiter is gone
  EXPECT_EQ(woken, 1);
}

}  // namespace
}  // namespace qv

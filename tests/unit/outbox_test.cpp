// The path back to the page: control traffic ahead of channel output, channels in turns, each
// channel's own order kept, bounded scripts and few of them in flight; and the gates that pace
// a channel by the page's acknowledgements.
#include "shell/outbox.hpp"

#include "shell/page_calls.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Splits the delivered scripts back into the pushed ones.
std::vector<std::string> calls_of(const std::string& script) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < script.size()) {
    size_t end = script.find(";\n", pos);
    out.push_back(script.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

class OutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = g_main_context_new();
    outbox_ = Outbox::create(ctx_);
  }
  void TearDown() override {
    outbox_->set_sink(nullptr);
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    g_main_context_unref(ctx_);
  }
  void record() {
    outbox_->set_sink([this](std::string s) { scripts_.push_back(std::move(s)); });
  }
  std::vector<std::string> all_calls() {
    std::vector<std::string> out;
    for (auto& s : scripts_)
      for (auto& c : calls_of(s)) out.push_back(c);
    return out;
  }
  static std::string chunk(char tag, int n) {
    return std::string(1, tag) + std::to_string(n) + std::string(16 * 1024, '.');
  }

  GMainContext* ctx_ = nullptr;
  std::shared_ptr<Outbox> outbox_;
  std::vector<std::string> scripts_;
};

TEST_F(OutboxTest, AnswersPassAFloodAndChannelsTakeTurnsInBoundedScripts) {
  for (int i = 0; i < 64; ++i) outbox_->push_to(1, chunk('a', i));  // 1 MiB on channel 1
  outbox_->push_to(2, "b0");
  outbox_->push("settle");
  record();
  outbox_->flush();
  ASSERT_GT(scripts_.size(), 3u);
  for (auto& s : scripts_) EXPECT_LE(s.size(), Outbox::kBatchBytes + chunk('a', 99).size() + 2);
  auto first = calls_of(scripts_[0]);
  EXPECT_EQ(first[0], "settle");
  EXPECT_NE(std::find(first.begin(), first.end(), "b0"), first.end()) << "channel 2 waited";
  // Channel 1 in its own order.
  int next = 0;
  for (auto& c : all_calls())
    if (c[0] == 'a') {
      EXPECT_TRUE(c == chunk('a', next)) << "chunk " << next;
      ++next;
    }
  EXPECT_EQ(next, 64);
}

TEST_F(OutboxTest, AMessageOrderedAfterAChannelWaitsForWhatCameBeforeItOnly) {
  for (int i = 0; i < 40; ++i) outbox_->push_to(1, chunk('a', i));
  const uint64_t lane = 1;
  outbox_->push_after({&lane, 1}, "exit-1");
  outbox_->push_to(1, "after-exit");  // queued later on the same channel: must not pass it
  outbox_->push_after({&lane, 1}, "second");
  outbox_->push("unrelated");
  const uint64_t idle = 3;
  outbox_->push_after({&idle, 1}, "nothing-queued");
  record();
  outbox_->flush();
  auto calls = all_calls();
  auto at = [&](const std::string& c) {
    return std::find(calls.begin(), calls.end(), c) - calls.begin();
  };
  EXPECT_EQ(at("unrelated"), 0);
  EXPECT_EQ(at("nothing-queued"), 1);
  EXPECT_EQ(at("exit-1"), at(chunk('a', 39)) + 1);
  EXPECT_EQ(at("after-exit"), at("exit-1") + 1);
  EXPECT_EQ(at("second"), at("after-exit") + 1);
  EXPECT_EQ(calls.size(), 45u);
}

// Small reads of a source that wait together become one byte message, in order and up to a
// bound; a message that something waits for stays as it was, and other messages of the lane
// are not joined across.
TEST_F(OutboxTest, WaitingBytesOfAChannelJoinIntoOneMessage) {
  auto bytes = [](const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  const uint64_t lane = 1;
  outbox_->push_bytes(1, bytes("ab"));
  outbox_->push_bytes(1, bytes("c"));
  outbox_->push_bytes(2, bytes("x"));
  outbox_->push_bytes(1, bytes("d"));
  outbox_->push_after({&lane, 1}, "exit-1");
  outbox_->push_bytes(1, bytes("e"));
  outbox_->push_to(1, "record");
  outbox_->push_bytes(1, bytes("f"));
  std::string big(Outbox::kJoinBytes, 'z');
  outbox_->push_bytes(1, bytes(big));
  EXPECT_EQ(outbox_->queued_bytes(), 7 + 6 + 6 + big.size());
  record();
  outbox_->flush();
  auto b64 = [&](uint64_t id, const std::string& s) { return channel_bytes_script(id, bytes(s)); };
  EXPECT_EQ(all_calls(),
            (std::vector<std::string>{b64(1, "abcd"), b64(2, "x"), "exit-1", b64(1, "e"), "record",
                                      b64(1, "f"), b64(1, big)}));
  EXPECT_EQ(outbox_->queued_bytes(), 0u);
}

TEST_F(OutboxTest, NoMoreThanTwoScriptsAreInFlight) {
  std::vector<std::function<void()>> pending;
  outbox_->set_async_sink([&](std::string s, std::function<void()> done) {
    scripts_.push_back(std::move(s));
    pending.push_back(std::move(done));
  });
  for (int i = 0; i < 64; ++i) outbox_->push_to(1, chunk('a', i));
  while (g_main_context_iteration(ctx_, FALSE)) {
  }
  EXPECT_EQ(scripts_.size(), size_t(Outbox::kMaxInFlight));
  pending[0]();
  while (g_main_context_iteration(ctx_, FALSE)) {
  }
  EXPECT_EQ(scripts_.size(), size_t(Outbox::kMaxInFlight) + 1);
  // A new sink (a new view) forgets the old one's scripts.
  record();
  while (g_main_context_iteration(ctx_, FALSE)) {
  }
  pending[1]();
  EXPECT_EQ(outbox_->queued_bytes(), 0u);
}

TEST_F(OutboxTest, AGateClosesAtTheHighMarkAndOpensAtTheLowMark) {
  auto gate = outbox_->pace(5, FlowMarks{100, 40});
  gate->sent(99);
  EXPECT_FALSE(gate->paused());
  gate->sent(1);
  EXPECT_TRUE(gate->paused());
  outbox_->acknowledge(5, 59);
  EXPECT_TRUE(gate->paused());
  auto waiter = std::async(std::launch::async, [&] { return gate->wait_open(); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  outbox_->acknowledge(5, 1);
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(gate->unacknowledged(), 40u);
  // More than outstanding counts as all of it; other channels are not this one.
  outbox_->acknowledge(6, 1000);
  outbox_->acknowledge(5, 1000);
  EXPECT_EQ(gate->unacknowledged(), 0u);
}

TEST_F(OutboxTest, AStopOrAReleaseEndsTheWait) {
  auto gate = outbox_->pace(5, FlowMarks{10, 5});
  gate->sent(10);
  std::atomic<bool> stop{false};
  auto stopped =
      std::async(std::launch::async, [&] { return gate->wait_open([&] { return stop.load(); }); });
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);
  stop = true;
  gate->wake();
  EXPECT_FALSE(stopped.get());
  auto released = std::async(std::launch::async, [&] { return gate->wait_open(); });
  gate->release();
  EXPECT_TRUE(released.get());
  EXPECT_FALSE(gate->paused());
  // A dropped gate is forgotten.
  gate.reset();
  outbox_->acknowledge(5, 1);
}

}  // namespace
}  // namespace qv

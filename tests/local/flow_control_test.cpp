// A local terminal whose view falls behind: its reader pauses at the high mark, resumes below
// the low mark, and a closed view lets it go.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "local_term_fixture.hpp"

namespace qv::testing {
namespace {

constexpr FlowMarks kMarks{256 * 1024, 64 * 1024};
// One read of the master may come on top of the high mark.
constexpr size_t kRead = 16384;

class LocalFlowTest : public LocalTermTest {
 protected:
  OpenTerm open_paced(const std::string& id) {
    Channel ch = page_.new_channel().paced(kMarks);
    gate_ = ch.gate();
    OpenTerm t{id, ch.id()};
    Status st = local_term_open(state_, id, 80, 24, term_output_to_page(ch, page_.events(), id));
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().display());
    if (st.ok()) opened_.push_back(t);
    return t;
  }
  // Delivers for a while; answers the bytes received by then.
  size_t settle(const OpenTerm& t, std::chrono::milliseconds d) {
    page_.run_for(d);
    return page_.output(t.channel).size();
  }
  std::shared_ptr<FlowGate> gate_;
};

TEST_F(LocalFlowTest, PausesAboveTheHighMarkAndResumesOnlyBelowTheLowMark) {
  OpenTerm t = open_paced("flood");
  type(t, "yes\n");
  ASSERT_TRUE(page_.wait_for([&] { return gate_->paused(); }));
  size_t held = settle(t, std::chrono::milliseconds(300));
  EXPECT_GE(held, kMarks.high);
  EXPECT_LE(held, kMarks.high + kRead);
  EXPECT_EQ(settle(t, std::chrono::milliseconds(300)), held) << "read on while paused";

  // Consumed down to just above the low mark: still paused.
  gate_->acknowledged(held - kMarks.low - 1);
  EXPECT_EQ(settle(t, std::chrono::milliseconds(300)), held);
  // One byte more and it reads again, until the high mark is reached again.
  gate_->acknowledged(1);
  ASSERT_TRUE(page_.wait_for([&] { return page_.output(t.channel).size() > held; }));
  ASSERT_TRUE(page_.wait_for([&] { return gate_->paused(); }));

  // Ctrl+C, consuming everything as it arrives, brings the prompt back.
  type(t, "\x03");
  type(t, "printf '[%s]=%s\\n' back yes\n");
  size_t acked = 0;
  bool back = page_.wait_for([&] {
    const std::string& out = page_.output(t.channel);
    gate_->acknowledged(out.size() - acked);
    acked = out.size();
    return page_.value(t.channel, "back", held).has_value();
  });
  EXPECT_TRUE(back);
  EXPECT_FALSE(gate_->paused());
}

TEST_F(LocalFlowTest, ClosingAPausedTerminalEndsIt) {
  OpenTerm t = open_paced("closed");
  type(t, "yes\n");
  ASSERT_TRUE(page_.wait_for([&] { return gate_->paused(); }));
  local_term_close(*state_, t.id);
  await_exits(t.id);
  EXPECT_TRUE(gate_->released());
}

}  // namespace
}  // namespace qv::testing

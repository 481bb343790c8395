// Flow control on one connection: an SSH terminal or a streamed command whose view falls behind
// stops being read (so the server stops sending) while the connection's other channels go on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "ssh/exec_stream.hpp"
#include "ssh/registry.hpp"
#include "ssh/remote_command.hpp"
#include "ssh/sftp/read_write.hpp"
#include "ssh_term_fixture.hpp"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

constexpr FlowMarks kMarks{256 * 1024, 64 * 1024};

class SshFlowTest : public SshTermTest {
 protected:
  OpenTerm open_paced(const std::string& id) {
    Channel ch = page_.new_channel().paced(kMarks);
    gate_ = ch.gate();
    OpenTerm t{id, ch.id()};
    Status st = term_open(c_.state, c_.id, id, 80, 24, std::nullopt,
                          term_output_to_page(ch, page_.events(), id));
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().display());
    if (st.ok()) opened_.push_back(t);
    return t;
  }
  size_t settle(uint64_t channel, std::chrono::milliseconds d) {
    page_.run_for(d);
    return page_.output(channel).size();
  }
  // Runs `cmd` as a streamed command paced by gate_, in the background.
  std::future<Result<int32_t>> start_stream(const std::string& job, const std::string& cmd) {
    stream_ = std::make_unique<Channel>(page_.new_channel().paced(kMarks));
    gate_ = stream_->gate();
    return std::async(std::launch::async, [this, job, cmd] {
      return exec_stream(
          *c_.state, c_.id, job, cmd, false,
          [this](std::string_view chunk) { stream_->send_bytes(chunk); }, gate_);
    });
  }
  // Consumes everything received as it arrives until `done` holds.
  bool consume_until(uint64_t channel, const std::function<bool()>& done) {
    size_t acked = 0;
    return page_.wait_for([&] {
      size_t got = page_.output(channel).size();
      gate_->acknowledged(got - acked);
      acked = got;
      return done();
    });
  }
  std::shared_ptr<FlowGate> gate_;
  std::unique_ptr<Channel> stream_;
};

TEST_F(SshFlowTest, APausedTerminalKeepsTheConnectionsOtherChannelsWorking) {
  OpenTerm t = open_paced("flood");
  type(t, "yes\n");
  ASSERT_TRUE(page_.wait_for([&] { return gate_->paused(); }));
  size_t held = settle(t.channel, 500ms);

  // Thirty seconds without a byte consumed: the terminal reads nothing, and a command and an
  // SFTP read on the same connection answer all along.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(settle(t.channel, 10s), held) << "read on while paused";
    auto out = exec_on_connection(*c_.state, c_.id, "echo alive", false);
    ASSERT_TRUE(out.ok()) << out.error().display();
    EXPECT_EQ(out->stdout_text, "alive\n");
    auto file = sftp_read(*c_.state, c_.id, "/etc/hostname", std::nullopt);
    ASSERT_TRUE(file.ok()) << file.error().display();
    EXPECT_GT(file->size, 0u);
  }
  EXPECT_TRUE(is_connected(*c_.state, c_.id));

  // Consumed below the low mark it reads again; Ctrl+C then brings the prompt back.
  gate_->acknowledged(held - kMarks.low);
  ASSERT_TRUE(page_.wait_for([&] { return page_.output(t.channel).size() > held; }));
  type(t, "\x03");
  type(t, "printf '[%s]=%s\\n' back yes\n");
  EXPECT_TRUE(
      consume_until(t.channel, [&] { return page_.value(t.channel, "back", held).has_value(); }));
}

TEST_F(SshFlowTest, ClosingAPausedTerminalEndsIt) {
  OpenTerm t = open_paced("closed");
  type(t, "yes\n");
  ASSERT_TRUE(page_.wait_for([&] { return gate_->paused(); }));
  term_close(*c_.state, t.id);
  await_exits(t.id);
  EXPECT_TRUE(gate_->released());
}

TEST_F(SshFlowTest, AStreamedCommandWaitsForItsReaderAndLosesNothing) {
  auto code = start_stream("job", "seq 1 300000");
  ASSERT_TRUE(page_.wait_for([&] { return gate_->paused(); }));
  uint64_t ch = stream_->id();
  size_t held = settle(ch, 300ms);
  EXPECT_EQ(settle(ch, 1s), held) << "read on while paused";
  EXPECT_EQ(code.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(consume_until(ch, [&] { return code.wait_for(0s) == std::future_status::ready; }));
  auto result = code.get();
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(*result, 0);
  std::string want;
  for (int i = 1; i <= 300000; ++i) want += std::to_string(i) + "\n";
  page_.wait_for([&] { return page_.output(ch).size() >= want.size(); });
  EXPECT_TRUE(page_.output(ch) == want) << "the streamed text differs from seq's output";
}

TEST_F(SshFlowTest, CancellingAPausedStreamAnswersCancelled) {
  auto code = start_stream("job2", "yes");
  ASSERT_TRUE(page_.wait_for([&] { return gate_->paused(); }));
  cancel_job(*c_.state, "job2");
  ASSERT_EQ(code.wait_for(10s), std::future_status::ready);
  auto result = code.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), "Cancelled");
}

}  // namespace
}  // namespace qv::test

// How an SSH terminal ends: by itself, by close, by disconnect, when its open fails, and when its
// id is used again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "ssh/registry.hpp"
#include "ssh/remote_command.hpp"
#include "ssh_term_fixture.hpp"

namespace qv::test {
namespace {

TEST_F(SshTermTest, ProgramThatExitsDeliversItsOutputThenOneAnnouncement) {
  struct Case {
    std::optional<std::string> command;
    std::string typed;  // into the login shell
    std::string expected;
    bool at_end;  // the expected bytes are the last ones
  };
  const Case cases[] = {
      // No line feed after the last bytes: they still come before the end.
      {"printf done; exit 3", "", "done", true},
      {"printf '[%s]=%s\\n' last done; exit 3", "", "[last]=done\r\n", true},
      {std::nullopt, "printf '[%s]=%s\\n' last done; exit 3\n", "[last]=done\r\n", false},
      // Killed by a signal: the exit signal is no end of its own, the close that follows is.
      {"printf '[%s]=%s\\n' last done; kill -TERM $$", "", "[last]=done\r\n", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.value_or("shell: " + c.typed));
    OpenTerm t = open("exit-" + std::to_string(n++), c.command);
    if (!c.typed.empty()) type(t, c.typed);
    await_exits(t.id);
    const std::string& out = page_.output(t.channel);
    if (c.at_end) {
      EXPECT_TRUE(out.ends_with(c.expected)) << out;
    } else {
      EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    }
    expect_output_then_one_exit(t);
    EXPECT_FALSE(registered(t.id));
    EXPECT_EQ(term_write(*c_.state, t.id, "echo\n").error().display(), "Terminal closed");
    EXPECT_EQ(term_resize(*c_.state, t.id, 100, 30).error().display(), "Terminal closed");
    term_close(*c_.state, t.id);  // after the end: harmless, and announces nothing more
  }

  // The announcements above are all there are: an extra one would have been queued before the
  // announcement of this sentinel.
  OpenTerm sentinel = open("sentinel", "true");
  await_exits(sentinel.id);
  for (const auto& t : opened_) EXPECT_EQ(page_.exits(t.id), 1u) << t.id;
}

TEST_F(SshTermTest, CloseEndsTheTerminalWithOneAnnouncement) {
  OpenTerm t = open("closed");
  type(t, "printf '[%s]=%s\\n' up yes\n");
  EXPECT_EQ(await_value(t, "up"), "yes");

  term_close(*c_.state, t.id);
  // Gone from the map before the channel has even closed.
  EXPECT_FALSE(registered(t.id));
  EXPECT_EQ(term_write(*c_.state, t.id, "x").error().display(), "Terminal closed");
  await_exits(t.id);
  expect_output_then_one_exit(t);

  // Unknown ids: nothing to close, nothing announced.
  term_close(*c_.state, "never-opened");
  term_close(*c_.state, t.id);
  OpenTerm sentinel = open("sentinel", "true");
  await_exits(sentinel.id);
  EXPECT_EQ(page_.exits("never-opened"), 0u);
  EXPECT_EQ(page_.exits(t.id), 1u);
}

TEST_F(SshTermTest, DisconnectEndsEveryTerminalOfTheConnection) {
  OpenTerm a = open("disc-a");
  OpenTerm b = open("disc-b", "cat");
  type(a, "printf '[%s]=%s\\n' up a\n");
  EXPECT_EQ(await_value(a, "up"), "a");

  // A terminal on another connection stays.
  auto other = connect_server(*c_.state, cat_.store(), "other-conn", profile_);
  ASSERT_TRUE(other.ok()) << other.error().display();
  Channel och = page_.new_channel();
  OpenTerm o{"other-term", och.id()};
  ASSERT_TRUE(term_open(c_.state, "other-conn", o.id, 80, 24, std::nullopt,
                        term_output_to_page(och, page_.events(), o.id))
                  .ok());

  close_connection(*c_.state, c_.id);
  EXPECT_FALSE(registered(a.id));
  EXPECT_FALSE(registered(b.id));
  EXPECT_TRUE(registered(o.id));
  await_exits(a.id);
  await_exits(b.id);
  expect_output_then_one_exit(a);
  expect_output_then_one_exit(b);
  for (const auto& id : {a.id, b.id})
    EXPECT_EQ(term_write(*c_.state, id, "x").error().display(), "Terminal closed");

  Status typed = term_write(*c_.state, o.id, "printf '[%s]=%s\\n' still here\n");
  ASSERT_TRUE(typed.ok()) << typed.error().display();
  page_.wait_for([&] { return page_.value(o.channel, "still").has_value(); });
  EXPECT_EQ(page_.value(o.channel, "still"), "here");
  close_connection(*c_.state, "other-conn");
  await_exits(o.id);
  expect_output_then_one_exit(o);
}

TEST_F(SshTermTest, FailedOpenRegistersAndAnnouncesNothing) {
  // A connection that is still registered but whose session has ended.
  auto dead = connect_server(*c_.state, cat_.store(), "dead-conn", profile_);
  ASSERT_TRUE(dead.ok()) << dead.error().display();
  get_connection(*c_.state, "dead-conn").value()->handle->disconnect();

  struct Case {
    std::string conn_id;
    std::string term_id;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"no-such-conn", "fail-unknown", "Not connected"},
      {"dead-conn", "fail-dead", "SSH error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conn_id);
    Status st = term_open(c_.state, c.conn_id, c.term_id, 80, 24, std::nullopt,
                          term_output_to_page(page_.new_channel(), page_.events(), c.term_id));
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error().display().starts_with(c.error_prefix)) << st.error().display();
    EXPECT_FALSE(registered(c.term_id));
  }
  EXPECT_EQ(get_connection(*c_.state, "no-such-conn").error().display(), "Not connected");

  OpenTerm sentinel = open("sentinel", "true");
  await_exits(sentinel.id);
  for (const auto& c : cases) EXPECT_EQ(page_.exits(c.term_id), 0u) << c.term_id;
  close_connection(*c_.state, "dead-conn");
}

TEST_F(SshTermTest, IdCanBeUsedAgainAfterItsAnnouncement) {
  OpenTerm first = open("reused", "printf '[%s]=%s\\n' run 1");
  await_exits(first.id);
  EXPECT_EQ(page_.value(first.channel, "run"), "1");

  OpenTerm second = open("reused");
  type(second, "printf '[%s]=%s\\n' run 2\n");
  EXPECT_EQ(await_value(second, "run"), "2");
  EXPECT_EQ(page_.output(first.channel).find("[run]=2"), std::string::npos);
  term_close(*c_.state, second.id);
  await_exits(second.id, 2);
}

TEST_F(SshTermTest, EarlierTerminalEndingLeavesANewerOneUnderTheSameId) {
  // The first terminal waits for a file to disappear, so it ends exactly when the test says.
  OpenTerm first = open("shared",
                        "f=$(mktemp); printf '[%s]=%s\\n' flag \"$f\"; "
                        "while [ -e \"$f\" ]; do sleep 0.05; done; printf '[%s]=%s\\n' first end");
  std::string flag = await_value(first, "flag");
  ASSERT_TRUE(flag.starts_with("/tmp/")) << flag;

  OpenTerm second = open("shared");
  type(second, "printf '[%s]=%s\\n' second up\n");
  EXPECT_EQ(await_value(second, "second"), "up");

  sh("rm -f '" + flag + "'");
  await_exits("shared");
  EXPECT_EQ(page_.value(first.channel, "first"), "end");
  // The first pump's end left the newer entry alone.
  EXPECT_TRUE(registered("shared"));
  size_t from = page_.output(second.channel).size();
  type(second, "printf '[%s]=%s\\n' second still\n");
  EXPECT_EQ(await_value(second, "second", from), "still");

  term_close(*c_.state, "shared");
  await_exits("shared", 2);
}

TEST_F(SshTermTest, AtTheSessionLimitTerminalsAndProbesAreRefusedNamingItAndCommandsWait) {
  // OpenSSH serves ten sessions per connection (MaxSessions). Ten terminals take them all.
  for (int i = 0; i < 10; ++i) open("held-" + std::to_string(i), "sleep 600");
  const std::string limit = "The server allows 10 sessions per connection and all are in use";

  Status eleventh = term_open(c_.state, c_.id, "eleventh", 80, 24, std::nullopt,
                              term_output_to_page(page_.new_channel(), page_.events(), "eleventh"));
  ASSERT_FALSE(eleventh.ok());
  EXPECT_TRUE(eleventh.error().display().starts_with(limit)) << eleventh.error().display();
  EXPECT_THAT(eleventh.error().display(), ::testing::HasSubstr("MaxSessions"));
  EXPECT_FALSE(registered("eleventh"));

  auto probe = exec_on_connection(*c_.state, c_.id, "echo tick", false, ChannelUse::Brief);
  ASSERT_FALSE(probe.ok());
  EXPECT_TRUE(probe.error().display().starts_with(limit)) << probe.error().display();

  // A command waits for a slot instead, and runs once a terminal has ended.
  auto waiting = std::async(std::launch::async, [this] {
    return exec_on_connection(*c_.state, c_.id, "echo ran", false);
  });
  term_close(*c_.state, "held-0");
  auto ran = waiting.get();
  ASSERT_TRUE(ran.ok()) << ran.error().display();
  EXPECT_EQ(ran->stdout_text, "ran\n");
  await_exits("held-0");
  EXPECT_EQ(page_.exits("eleventh"), 0u);
}

TEST_F(SshTermTest, TenCommandsBeyondTheSessionLimitAllComplete) {
  std::vector<std::future<Result<ExecOutput>>> running;
  for (int i = 0; i < 20; ++i) {
    running.push_back(std::async(std::launch::async, [this, i] {
      return exec_on_connection(*c_.state, c_.id, "sleep 1; echo " + std::to_string(i), false);
    }));
  }
  for (int i = 0; i < 20; ++i) {
    auto r = running[i].get();
    ASSERT_TRUE(r.ok()) << i << ": " << r.error().display();
    EXPECT_EQ(r->stdout_text, std::to_string(i) + "\n");
  }
}

}  // namespace
}  // namespace qv::test

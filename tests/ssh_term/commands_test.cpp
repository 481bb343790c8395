// The four commands as the dispatcher runs them: by name, from JSON arguments.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/register.hpp"
#include "commands/state_registry.hpp"
#include "lib/task_pool.hpp"
#include "ssh_term_fixture.hpp"
#include "write_burst.hpp"

namespace qv::test {
namespace {

using nlohmann::json;

// Drives the terminal commands through the command table with JSON arguments and watches the
// effect in a remote shell's output. The fixture supplies the connection and the page; SetUp then
// fills the table and registers the connection's state, which the commands find through the
// registry. run() looks up an entry and calls its body directly, while the burst test goes through
// a Dispatcher with a task pool.
class SshTermCommandsTest : public SshTermTest {
 protected:
  void SetUp() override {
    SshTermTest::SetUp();
    register_ssh_terminal_commands(table_);
    states_.register_ssh(c_.state);
  }

  Result<json> run(const char* name, json args) {
    const CommandTable::Entry* entry = table_.find(name);
    if (!entry) return AppError::msg(std::string("no command ") + name);
    // Writes have to run in order, since separate tasks could overtake one another and scramble
    // the typed text. The other commands run as tasks.
    EXPECT_EQ(entry->run_on, std::string_view(name) == "term_write" ? RunOn::InOrder : RunOn::Task)
        << name;
    Inputs in(name, std::move(args), states_, page_.outbox(), page_.events());
    return entry->body(in);
  }

  CommandTable table_;
  StateRegistry states_;
};

TEST_F(SshTermCommandsTest, CommandsDriveATerminalFromJsonArguments) {
  // A null command is the login shell, like an absent one.
  auto opened = run("term_open", json::parse(R"({"connId": "conn-1", "termId": "cmd-term",
      "cols": 90, "rows": 33, "command": null, "onData": {"__qvChannel": 7}})"));
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  EXPECT_EQ(*opened, json(nullptr));
  OpenTerm t{"cmd-term", 7};
  // The terminal was opened by the command and not by open(), so it has to be added to the
  // fixture's list by hand.
  opened_.push_back(t);

  auto resized = run("term_resize", json::parse(R"({"termId": "cmd-term", "cols": 77,
      "rows": 22})"));
  ASSERT_TRUE(resized.ok()) << resized.error().display();
  EXPECT_EQ(*resized, json(nullptr));
  // The marker is assembled by printf, so the terminal's echo of the typed line does not contain
  // "[size]=" and cannot be taken for the answer. stty prints rows before columns, hence "22 77",
  // and the dash in "-bash" marks a login shell.
  auto written = run("term_write", {{"termId", "cmd-term"},
                                    {"data",
                                     "printf '[%s]=%s\\n' size \"$(stty size)\" "
                                     "zero \"$0\"\n"}});
  ASSERT_TRUE(written.ok()) << written.error().display();
  EXPECT_EQ(*written, json(nullptr));
  EXPECT_EQ(await_value(t, "size"), "22 77");
  EXPECT_EQ(await_value(t, "zero"), "-bash");

  auto closed = run("term_close", {{"termId", "cmd-term"}});
  ASSERT_TRUE(closed.ok());
  EXPECT_EQ(*closed, json(nullptr));
  await_exits(t.id);

  struct After {
    const char* name;
    json args;
  };
  const After after[] = {
      {"term_write", {{"termId", "cmd-term"}, {"data", "x"}}},
      {"term_resize", json::parse(R"({"termId": "cmd-term", "cols": 1, "rows": 1})")},
  };
  for (const auto& a : after) {
    auto r = run(a.name, a.args);
    ASSERT_FALSE(r.ok()) << a.name;
    EXPECT_EQ(r.error().display(), "Terminal closed") << a.name;
  }
  // Closing twice succeeds, unlike the write and the resize above.
  auto again = run("term_close", {{"termId", "cmd-term"}});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, json(nullptr));

  auto unknown = run("term_open", json::parse(R"({"connId": "nope", "termId": "t2", "cols": 80,
      "rows": 24, "onData": {"__qvChannel": 8}})"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().display(), "Not connected");
}

TEST_F(SshTermCommandsTest, AQuickBurstOfSmallWritesReachesTheShellInOrder) {
  OpenTerm t = open("burst-term");
  // With two workers, writes run as ordinary tasks could pass each other.
  TaskPool pool(2);
  Dispatcher d{&table_, &states_, &pool, page_.outbox(), page_.events()};
  qv::testing::WriteBurst burst = qv::testing::dispatch_write_burst(d, "term_write", t.id);
  EXPECT_EQ(await_value(t, "burst"), burst.expected);
  // An answer may arrive after the shell's output, so all of them are awaited before refusals are
  // counted.
  EXPECT_TRUE(page_.wait_for([&] { return page_.answers() == burst.calls; }));
  EXPECT_EQ(page_.refusals(), 0u);
}

}  // namespace
}  // namespace qv::test

// The four commands as the dispatcher runs them: by name, from JSON arguments.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/register.hpp"
#include "commands/state_registry.hpp"
#include "lib/task_pool.hpp"
#include "local_term_fixture.hpp"
#include "write_burst.hpp"

namespace qv::testing {
namespace {

using nlohmann::json;

// The registry gets the same state_ the base fixture uses, so terminals opened by a command can be
// awaited and closed by the inherited helpers.
class LocalCommandsTest : public LocalTermTest {
 protected:
  LocalCommandsTest() {
    register_local_commands(table_);
    states_.register_local(state_);
  }

  // Calls the entry's body directly, so the scheduling kind is only compared here, not exercised:
  // names ending in "_write" must be InOrder, the others Task. An unknown name comes back as an
  // error that the caller's check prints.
  Result<json> run(const char* name, json args) {
    const CommandTable::Entry* entry = table_.find(name);
    if (!entry) return AppError::msg(std::string("no command ") + name);
    EXPECT_EQ(entry->run_on,
              std::string_view(name).ends_with("_write") ? RunOn::InOrder : RunOn::Task)
        << name;
    Inputs in(name, std::move(args), states_, page_.outbox(), page_.events());
    return entry->body(in);
  }

  CommandTable table_;
  StateRegistry states_;
};

TEST_F(LocalCommandsTest, CommandsDriveATerminalFromJsonArguments) {
  set_env("SHELL", "/bin/bash");
  // Must equal the number in the JSON below. The recorder hands out its own channels from 100
  // upwards, so 7 cannot collide with one.
  const uint64_t channel = 7;
  // Numbers as they arrive in the page's JSON text (non-negative integers parse as unsigned).
  auto opened = run("local_term_open", json::parse(R"({"termId": "cmd-term", "cols": 0,
      "rows": 33, "onData": {"__qvChannel": 7}})"));
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  EXPECT_EQ(*opened, json(nullptr));
  // The command bypasses open(), so the terminal is listed by hand; otherwise TearDown would
  // neither close it nor wait for its end.
  opened_.push_back({"cmd-term", channel});

  auto resized =
      run("local_term_resize", json::parse(R"({"termId": "cmd-term", "cols": 77, "rows": 0})"));
  ASSERT_TRUE(resized.ok()) << resized.error().display();
  EXPECT_EQ(*resized, json(nullptr));
  auto written = run("local_term_write", {{"termId", "cmd-term"},
                                          {"data", "printf '[%s]=%s\\n' size \"$(stty size)\"\n"}});
  ASSERT_TRUE(written.ok()) << written.error().display();
  EXPECT_EQ(*written, json(nullptr));
  // stty prints rows before columns: the resize to 77 columns and 0 rows reads "1 77", the zero
  // having been raised to one.
  EXPECT_EQ(await_value(opened_.back(), "size"), "1 77");

  auto closed = run("local_term_close", {{"termId", "cmd-term"}});
  ASSERT_TRUE(closed.ok());
  EXPECT_EQ(*closed, json(nullptr));
  await_exits("cmd-term");

  struct After {
    const char* name;
    json args;
  };
  // Both calls name a terminal whose end has been announced, and must be refused with the same
  // text.
  const After after[] = {
      {"local_term_write", {{"termId", "cmd-term"}, {"data", "x"}}},
      {"local_term_resize", json::parse(R"({"termId": "cmd-term", "cols": 1, "rows": 1})")},
  };
  for (const auto& a : after) {
    auto r = run(a.name, a.args);
    ASSERT_FALSE(r.ok()) << a.name;
    EXPECT_EQ(r.error().display(), "Terminal closed") << a.name;
  }
  // Closing an id that is already gone succeeds. TearDown relies on this, as it closes every
  // listed terminal again.
  auto again = run("local_term_close", {{"termId", "cmd-term"}});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, json(nullptr));
}

TEST_F(LocalCommandsTest, AQuickBurstOfSmallWritesReachesTheShellInOrder) {
  set_env("SHELL", "/bin/bash");
  OpenTerm t = open("burst-term");
  // With two workers, tasks could overtake each other, so the order of the writes has to come from
  // their InOrder entry and not from a single-threaded pool.
  TaskPool pool(2);
  Dispatcher d{&table_, &states_, &pool, page_.outbox(), page_.events()};
  WriteBurst burst = dispatch_write_burst(d, "local_term_write", t.id);
  EXPECT_EQ(await_value(t, "burst"), burst.expected);
  // Answers travel apart from terminal output and may still be queued when the value shows up, so
  // they get their own wait. The count must match exactly: one answer too many would also run into
  // the timeout.
  EXPECT_TRUE(page_.wait_for([&] { return page_.answers() == burst.calls; }));
  EXPECT_EQ(page_.refusals(), 0u);
}

}  // namespace
}  // namespace qv::testing

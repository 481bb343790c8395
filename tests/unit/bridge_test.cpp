// The page-to-core path without a window: messages in, scripts out through the outbox.
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "commands/register.hpp"
#include "lib/base64.hpp"
#include "shell/permissions.hpp"

namespace qv {
namespace {

using nlohmann::json;

// Holds all the parts between a page message and the script that answers it. A message goes to the
// bridge, the command runs on this thread or in the pool, and its answer passes through the outbox
// to the sink, which collects it as text. Nothing moves on its own: a test has to run the loop or
// flush the outbox.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a context of its own, the outbox delivers when this test runs the loop and not through
    // the default one.
    ctx_ = g_main_context_new();
    outbox_ = Outbox::create(ctx_);
    outbox_->set_sink([this](std::string s) { scripts_.push_back(std::move(s)); });
    events_ = std::make_shared<EventHub>(outbox_);
    register_test_commands(table_);
    table_.add("servers_list", RunOn::Main,
               [](const Inputs&) -> Result<json> { return json::array(); });
    register_core_shell_commands(shell_);
    register_opener_extension(shell_);
    register_process_extension(shell_, {});
    shell_ctx_.events = events_;
    // The dispatcher keeps the addresses of the fixture's members, so a command that a test adds
    // to the table later is still found. The bridge comes last because it is built from everything
    // prepared above.
    bridge_.emplace(kKey, outbox_,
                    command_dispatch(Dispatcher{&table_, &states_, &pool_, outbox_, events_}),
                    shell_, shell_ctx_);
  }
  // The sink's lambda captures this fixture, so it is taken out before the members go away. The
  // bridge, which was built on the outbox, is dropped before that.
  void TearDown() override {
    bridge_.reset();
    outbox_->set_sink(nullptr);
    g_main_context_unref(ctx_);
  }

  void post(const json& msg) { bridge_->on_message(msg.dump()); }
  // Use each id once per test. The search for an answer starts at the oldest script, so a repeated
  // id would find the earlier answer.
  void call(uint64_t id, const std::string& cmd, json args = json::object()) {
    post({{"key", kKey}, {"cmd", cmd}, {"callId", id}, {"args", args}});
  }

  // Everything delivered so far, as one text in delivery order.
  std::string delivered() {
    std::string all;
    for (auto& s : scripts_) all += s;
    return all;
  }
  // Runs the loop until call `id` is settled; returns {ok, value}.
  std::pair<bool, json> settled(uint64_t id) {
    // The pattern has to match a whole line, for example __QV__.s(1,1,[]); which gives true and an
    // empty array. The last group is greedy, so a closing bracket and semicolon inside the value
    // do not cut it short.
    std::regex re("__QV__\\.s\\(" + std::to_string(id) + ",([01]),(.*)\\);");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      // FALSE keeps the iteration from blocking, so the deadline is still checked when nothing
      // arrives. The short sleep below leaves time to the pool's threads.
      g_main_context_iteration(ctx_, FALSE);
      for (auto& script : scripts_) {
        std::smatch m;
        std::string line;
        // One delivered script may join several calls on separate lines, so the lines are matched
        // one by one.
        std::istringstream lines(script);
        while (std::getline(lines, line))
          if (std::regex_match(line, m, re)) return {m[1] == "1", json::parse(m[2].str())};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "call " << id << " never settled";
    return {false, nullptr};
  }
  std::string rejection(uint64_t id) {
    auto [ok, v] = settled(id);
    EXPECT_FALSE(ok) << v;
    // A rejection that is not a text is shown as JSON, which keeps a failed comparison readable.
    return v.is_string() ? v.get<std::string>() : v.dump();
  }

  static constexpr const char* kKey = "0123456789abcdefghij";
  GMainContext* ctx_ = nullptr;
  std::shared_ptr<Outbox> outbox_;
  std::shared_ptr<EventHub> events_;
  std::vector<std::string> scripts_;
  CommandTable table_;
  StateRegistry states_;
  TaskPool pool_{2};
  ShellCommands shell_;
  ShellContext shell_ctx_;
  std::optional<Bridge> bridge_;
};

TEST_F(BridgeTest, RefusesAnotherLaunchsKey) {
  post({{"key", "another-launch-key!!"}, {"cmd", "servers_list"}, {"callId", 1}, {"args", {}}});
  EXPECT_EQ(rejection(1), "Refused: the command key is not this launch's");
  // A message without a key is refused like one with a wrong key, and both are answered because
  // they carry a call id.
  post({{"cmd", "servers_list"}, {"callId", 2}});
  EXPECT_EQ(rejection(2), "Refused: the command key is not this launch's");
}

TEST_F(BridgeTest, CommandNamesMatchExactly) {
  call(1, "servers_list");
  EXPECT_EQ(settled(1), std::make_pair(true, json::array()));
  call(2, "Servers_list");
  EXPECT_EQ(rejection(2), "Command Servers_list not found");
}

TEST_F(BridgeTest, ArgumentDecoding) {
  // An absent or null `sudo` becomes false. The expected answers list port, sudo, text because the
  // JSON type sorts its keys, not because of the order sent. The port rows test 65535 as the last
  // valid value and 65536 as the first invalid one.
  struct Case {
    json args;
    std::string expect;  // answer JSON, or the rejection text
    bool ok;
  } cases[] = {
      {{{"text", "a"}, {"port", 22}}, R"({"port":22,"sudo":false,"text":"a"})", true},
      {{{"text", "a"}, {"port", 65535}, {"sudo", nullptr}},
       R"({"port":65535,"sudo":false,"text":"a"})",
       true},
      {{{"text", "a"}, {"port", 1}, {"sudo", true}}, R"({"port":1,"sudo":true,"text":"a"})", true},
      {{{"text", "a"}, {"port", 65536}},
       "Command test_echo: invalid argument `port`: expected an unsigned 16-bit integer, got 65536",
       false},
      {{{"text", "a"}, {"port", -1}},
       "Command test_echo: invalid argument `port`: expected an unsigned 16-bit integer, got -1",
       false},
      {{{"text", "a"}, {"port", "22"}},
       "Command test_echo: invalid argument `port`: expected an unsigned 16-bit integer, got "
       "\"22\"",
       false},
      {{{"port", 22}}, "Command test_echo: missing required argument `text`", false},
      {{{"text", 5}, {"port", 22}},
       "Command test_echo: invalid argument `text`: expected a string",
       false},
      {{{"text", "a"}, {"port", 22}, {"sudo", "yes"}},
       "Command test_echo: invalid argument `sudo`: expected a boolean",
       false},
  };
  // Each row gets a new id, so its answer cannot be mistaken for that of an earlier row.
  uint64_t id = 1;
  for (const auto& c : cases) {
    call(id, "test_echo", c.args);
    auto [ok, v] = settled(id);
    EXPECT_EQ(ok, c.ok) << c.args;
    EXPECT_EQ(c.ok ? v.dump() : v.get<std::string>(), c.expect) << c.args;
    ++id;
  }
}

TEST_F(BridgeTest, ArgumentsThatAreNotAnObjectAreRefused) {
  post({{"key", kKey}, {"cmd", "test_echo"}, {"callId", 1}, {"args", json::array()}});
  EXPECT_EQ(rejection(1), "Command test_echo: arguments must be an object");
}

TEST_F(BridgeTest, ShellCommandsOutsideThePermissionListAreRefusedByName) {
  call(1, "plugin:process|exit");
  EXPECT_EQ(rejection(1), "plugin:process|exit is not allowed");
  call(2, "plugin:window|set_size", {{"value", {{"width", 10}}}});
  EXPECT_EQ(rejection(2), "plugin:window|set_size is not allowed");
  call(3, "plugin:app|version");
  EXPECT_EQ(settled(3), std::make_pair(true, json("0.1.0")));
  // This answer differs from the two refusals above: the name is not turned down as forbidden, but
  // no command exists for it.
  call(4, "plugin:menu|new");
  EXPECT_EQ(rejection(4), "plugin:menu|new is not available in this application");
}

TEST_F(BridgeTest, OpenerRefusesOtherSchemes) {
  uint64_t id = 1;
  // "http:" has nothing after the scheme, and the leading blank in the last entry is not trimmed
  // away, so both are refused.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x",
                          "http:", "data:text/html,hi", " https://x"}) {
    call(id, "plugin:opener|open_url", {{"url", url}});
    EXPECT_EQ(rejection(id), std::string("Not allowed to open url ") + url);
    ++id;
  }
  // The allowed addresses go straight to the check, since sending them as commands would really
  // open them. The scheme is compared without regard to case.
  for (const char* url : {"http://example.test/", "HTTPS://x", "mailto:a@b", "tel:+1"})
    EXPECT_TRUE(opener_url_allowed(url)) << url;
}

TEST_F(BridgeTest, MalformedMessagesAreReportedNotAnswered) {
  // None of the four messages has a usable call id; the text "7" does not count as one. With no
  // call to settle, the fault is reported in a script of its own.
  bridge_->on_message("{not json");
  bridge_->on_message("[1,2]");
  bridge_->on_message(R"({"key":"x","cmd":"servers_list"})");
  bridge_->on_message(R"({"key":"x","cmd":"servers_list","callId":"7"})");
  outbox_->flush();
  std::string out = delivered();
  EXPECT_NE(out.find("message is not a JSON object"), std::string::npos);
  EXPECT_NE(out.find("message has no call id"), std::string::npos);
  EXPECT_EQ(out.find("__QV__.s("), std::string::npos);
}

TEST_F(BridgeTest, AcknowledgementsOpenTheirChannelsGatesAndAreNotAnswered) {
  // The marks are 100 to pause and 10 to resume. Sending 150 passes the upper mark, so 140 must be
  // acknowledged before the gate opens again.
  auto gate = outbox_->pace(7, FlowMarks{100, 10});
  gate->sent(150);
  ASSERT_TRUE(gate->paused());
  // Either message would open the gate if it were accepted: the first has the wrong key, the
  // second gives the amount as text.
  post({{"key", "wrong"}, {"ack", {{7, 140}}}});
  post({{"key", kKey}, {"ack", {{7, "140"}}}});
  EXPECT_TRUE(gate->paused());
  // Unknown channels are ignored; amounts of one channel add up.
  post({{"key", kKey}, {"ack", {{99, 5}, {7, 100}, {7, 40}}}});
  EXPECT_FALSE(gate->paused());
  // 150 sent less 100 and 40 leaves 10, which is just low enough to resume.
  EXPECT_EQ(gate->unacknowledged(), 10u);
  outbox_->flush();
  std::string out = delivered();
  EXPECT_NE(out.find("acknowledgement refused"), std::string::npos);
  EXPECT_NE(out.find("acknowledgement entry is not [channel, bytes]"), std::string::npos);
  EXPECT_EQ(out.find("__QV__.s("), std::string::npos);
}

TEST_F(BridgeTest, DeeplyNestedMessagesAreRefusedWithoutCrashing) {
  // The message is put together as text, so the nesting reaches the bridge without a JSON value of
  // that depth being built here first.
  auto echo = [](uint64_t id, const std::string& port) {
    return R"({"key":")" + std::string(kKey) + R"(","cmd":"test_echo","callId":)" +
           std::to_string(id) + R"(,"args":{"text":"a","port":)" + port + "}}";
  };
  // Printing the mistyped `port` in the rejection would recurse a million levels deep.
  std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  bridge_->on_message(echo(1, deep));
  bridge_->on_message(echo(2, "{\"a\":" + deep + "}"));
  outbox_->flush();
  EXPECT_NE(delivered().find("message is nested too deeply"), std::string::npos);
  // Key and call id are valid in both messages, yet no answer is sent: they are turned down as a
  // whole, before a command runs.
  EXPECT_EQ(delivered().find("__QV__.s("), std::string::npos);

  // Brackets inside strings are text, and shallow nesting is still answered.
  std::string text = "\"\\\"" + std::string(kMaxBridgeNesting + 10, '[') + "\"";
  // The string starts with an escaped quote and then holds more brackets than the nesting limit. A
  // depth count that took the escaped quote for the end of the string would count those brackets
  // and refuse the message.
  struct Case {
    std::string port;
    std::string expect;
  } cases[] = {
      {"[[[1]]]",
       "Command test_echo: invalid argument `port`: expected an unsigned 16-bit integer, got "
       "[[[1]]]"},
      {text,
       "Command test_echo: invalid argument `port`: expected an unsigned 16-bit integer, got " +
           text},
  };
  // Ids 1 and 2 went to the refused messages, so counting goes on from 3.
  uint64_t id = 3;
  for (const auto& c : cases) {
    bridge_->on_message(echo(id, c.port));
    EXPECT_EQ(rejection(id), c.expect);
    ++id;
  }
}

TEST_F(BridgeTest, ACommandThatThrowsStillAnswersOnce) {
  auto bad_json = [](const Inputs&) -> Result<Json> {
    return Json(json(5).get<std::string>());  // throws a type error
  };
  auto bad_other = [](const Inputs&) -> Result<Json> { throw std::runtime_error("boom"); };
  // The same failing body runs once on this thread and once in the pool, since an exception has to
  // be caught in both places.
  table_.add("throw_json_main", RunOn::Main, bad_json);
  table_.add("throw_json_task", RunOn::Task, bad_json);
  table_.add("throw_other_task", RunOn::Task, bad_other);
  call(1, "throw_json_main");
  call(2, "throw_json_task");
  call(3, "throw_other_task");
  // An exception of the JSON library is passed on with its own text, while any other one is
  // wrapped with the command's name.
  for (uint64_t id : {1, 2})
    EXPECT_EQ(rejection(id), "[json.exception.type_error.302] type must be string, but is number");
  EXPECT_EQ(rejection(3), "Command throw_other_task failed: boom");
  outbox_->flush();
  // The flush brings out anything still waiting, so a second answer would be visible. The first
  // and last place of an answer are equal only if it occurs once.
  std::string out = delivered();
  for (const char* once : {"__QV__.s(1,", "__QV__.s(2,", "__QV__.s(3,"})
    EXPECT_EQ(out.find(once), out.rfind(once)) << once;
}

TEST_F(BridgeTest, AnAnswerNeverOvertakesItsChannelMessages) {
  call(1, "test_stream", {{"count", 2000}, {"onData", {{"__qvChannel", 9}}}});
  settled(1);
  std::string out = delivered();
  // The last chunk is compared with the answer, so one chunk delivered late is enough to fail. The
  // answer's value is the number of chunks.
  size_t last_chunk = out.rfind("__QV__.b(9,");
  size_t answer = out.find("__QV__.s(1,1,2000)");
  ASSERT_NE(last_chunk, std::string::npos);
  ASSERT_NE(answer, std::string::npos);
  EXPECT_LT(last_chunk, answer);
  // Every chunk, in order (chunks that waited together travel joined).
  std::string got, want;
  for (size_t at = out.find("__QV__.b(9,\""); at != std::string::npos;
       at = out.find("__QV__.b(9,\"", at + 1)) {
    // The base64 alphabet has no quote, so the next quote ends the data. Each piece is decoded by
    // itself and appended, so the result is the same whether chunks 0 and 1 came in one script or
    // in two.
    size_t from = at + std::string_view("__QV__.b(9,\"").size();
    auto bytes = base64_decode(std::string_view(out).substr(from, out.find('"', from) - from));
    ASSERT_TRUE(bytes.has_value());
    got.append(bytes->begin(), bytes->end());
  }
  for (int i = 0; i < 2000; ++i) want += "chunk " + std::to_string(i) + "\n";
  EXPECT_EQ(got, want);
}

TEST_F(BridgeTest, AChannelArgumentMustBeAChannel) {
  // A channel is an object with the member __qvChannel, as in the test above. A bare number is
  // refused even if it could be a channel's id.
  call(1, "test_stream", {{"count", 1}, {"onData", 9}});
  EXPECT_EQ(rejection(1), "Command test_stream: invalid argument `onData`: expected a channel");
}

TEST_F(BridgeTest, EventsReachOnlyTheirListeners) {
  call(1, "plugin:event|listen", {{"event", "term-exit"}, {"handler", 4}});
  // Waiting here makes sure that the listener is registered before the first event goes out.
  settled(1);
  events_->emit("term-exit", "t1");
  events_->emit("other", "x");
  // The handler number given to listen also serves as the event id for unlisten. After that, "t2"
  // has no listener and must leave no trace, just as "other" never had one.
  call(2, "plugin:event|unlisten", {{"event", "term-exit"}, {"eventId", 4}});
  settled(2);
  events_->emit("term-exit", "t2");
  outbox_->flush();
  std::string out = delivered();
  EXPECT_NE(out.find(R"(__QV__.e(4,{"event":"term-exit","id":4,"payload":"t1"}))"),
            std::string::npos);
  EXPECT_EQ(out.find("\"t2\""), std::string::npos);
  EXPECT_EQ(out.find("\"other\""), std::string::npos);
}

TEST_F(BridgeTest, EveryReplySettlesExactlyOnce) {
  {
    // This reply ends with the block and was never answered, so its destructor has to reject the
    // call.
    Reply dropped(outbox_, 1);
    Reply overwritten(outbox_, 2);
    // The assignment drops the reply for call 2, which must be rejected at that moment, and takes
    // over call 3. The second resolve below is ignored.
    overwritten = Reply(outbox_, 3);
    overwritten.resolve(json("three"));
    overwritten.resolve(json("again"));
    Reply moved(outbox_, 4);
    // After the move, only the target may answer call 4. The emptied source has to stay silent
    // when it is destroyed.
    Reply target = std::move(moved);
    target.reject("four");
  }
  EXPECT_EQ(rejection(1), "The command ended without an answer");
  EXPECT_EQ(rejection(2), "The command ended without an answer");
  EXPECT_EQ(settled(3), std::make_pair(true, json("three")));
  EXPECT_EQ(rejection(4), "four");
  outbox_->flush();
  std::string out = delivered();
  for (const char* once : {"__QV__.s(1,", "__QV__.s(2,", "__QV__.s(3,", "__QV__.s(4,"})
    EXPECT_EQ(out.find(once), out.rfind(once)) << once;
}

TEST(Permissions, ListHoldsTheAllowedShellCommandsOnly) {
  EXPECT_TRUE(shell_command_permitted("process|restart"));
  EXPECT_TRUE(shell_command_permitted("window|start_dragging"));
  EXPECT_FALSE(shell_command_permitted("process|exit"));
  EXPECT_FALSE(shell_command_permitted("window|close"));
  EXPECT_FALSE(shell_command_permitted("window|set_position"));
  // A set keeps equal names once, so a difference in size would reveal a duplicate in the list.
  std::set<std::string_view> unique(permitted_shell_commands().begin(),
                                    permitted_shell_commands().end());
  EXPECT_EQ(unique.size(), permitted_shell_commands().size());
}

}  // namespace
}  // namespace qv

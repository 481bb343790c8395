// The SSH commands as the dispatcher runs them: argument decoding and answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/register.hpp"
#include "shell/page_calls.hpp"
#include "ssh/registry.hpp"
#include "sshd_env.hpp"

namespace qv::test {
namespace {

using json = Json;
using ::testing::HasSubstr;

// Runs SSH command bodies taken straight from the command table, against the test sshd, and checks
// their JSON answers and error texts. Each call travels through call(), which finds the entry,
// wraps the arguments in an Inputs together with the shared state, and runs the body on the test's
// own thread. Connections live in the SshState that the fixture registers, so a later call finds
// what an earlier ssh_connect left there. Streamed output goes the other way, through the outbox
// into the page string. Tests that need a server profile must register a store before their first
// call.
class Commands : public ::testing::Test {
 protected:
  Commands() {
    register_ssh_commands(table);
    // Nothing in this fixture iterates this context, so a test that wants queued scripts in page
    // calls outbox->flush() itself.
    ctx = g_main_context_new();
    outbox = Outbox::create(ctx);
    outbox->set_sink([this](std::string script) { page += script; });
    events = std::make_shared<EventHub>(outbox);
    // The registry and the fixture share one SshState, which lets a test look into
    // ssh->connections directly.
    states.register_ssh(ssh);
  }
  ~Commands() override { g_main_context_unref(ctx); }

  // The arguments pass through text because Inputs is given a plain nlohmann::json. The entry's
  // run_on is ignored here: the body runs at once and its result comes back directly.
  Result<json> call(const std::string& name, const json& args) {
    const CommandTable::Entry* e = table.find(name);
    EXPECT_TRUE(e) << name;
    Inputs in(name, nlohmann::json::parse(args.dump()), states, outbox, events);
    return e->body(in);
  }
  RunOn run_on(const std::string& name) { return table.find(name)->run_on; }

  CommandTable table;
  GMainContext* ctx;
  std::shared_ptr<Outbox> outbox;
  std::shared_ptr<EventHub> events;
  StateRegistry states;
  std::shared_ptr<SshState> ssh = std::make_shared<SshState>();
  std::string page;
};

// A body returns only when it has its answer, so those that wait for the server belong on a task,
// where they cannot hold up the main thread.
TEST_F(Commands, WhereEachRuns) {
  for (const char* name :
       {"ssh_connect", "ssh_test_port", "ssh_disconnect", "ssh_exec", "ssh_exec_stream"}) {
    EXPECT_EQ(run_on(name), RunOn::Task) << name;
  }
  for (const char* name : {"ssh_is_connected", "job_cancel"}) {
    EXPECT_EQ(run_on(name), RunOn::Main) << name;
  }
}

TEST_F(Commands, FullRoad) {
  // The shared_ptr registered below has a deleter that does nothing: cat keeps ownership of the
  // store, so no command may use it after this test's scope ends.
  Catalogue cat;
  cat.trust();
  ServerProfile p = key_profile(cat, sshd().user_key);
  // The catalogue of this test lives in the Catalogue; lend it to the registry.
  states.register_store(std::shared_ptr<ServerStore>(&cat.store(), [](ServerStore*) {}));

  auto missing = call("ssh_connect", {{"connId", "tab"}, {"serverId", "no-such-server"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "Server not found");

  EXPECT_EQ(*call("ssh_is_connected", {{"connId", "tab"}}), json(false));
  auto info = call("ssh_connect", {{"connId", "tab"}, {"serverId", p.id}});
  ASSERT_TRUE(info.ok()) << info.error().display();
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(info->dump(), json({{"isRoot", false},
                                {"home", "/home/" + sshd().user_key},
                                {"fingerprint", keygen_fingerprint(sshd().hostkey_pub)}})
                              .dump());
  EXPECT_EQ(*call("ssh_is_connected", {{"connId", "tab"}}), json(true));

  // Null, false and, further down, a missing sudo all mean a plain run without sudo.
  for (json sudo : {json(nullptr), json(false)}) {
    json args = {{"connId", "tab"}, {"cmd", "echo hi; echo err >&2; exit 2"}, {"sudo", sudo}};
    // A non-zero exit is still a successful call, with the code in the answer. Here stdout stands
    // before stderr, which is not alphabetical, so the keys must keep their insertion order.
    EXPECT_EQ(call("ssh_exec", args)->dump(), R"({"code":2,"stdout":"hi\n","stderr":"err\n"})");
  }
  auto absent = call("ssh_exec", {{"connId", "tab"}, {"cmd", "printf x"}});
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ((*absent)["stdout"], "x");

  auto streamed = call("ssh_exec_stream", {{"connId", "tab"},
                                           {"jobId", "job"},
                                           {"cmd", "printf streamed-bytes"},
                                           {"onData", {{"__qvChannel", 7u}}}});
  ASSERT_TRUE(streamed.ok());
  // The answer carries just the exit code; the output itself went to channel 7.
  EXPECT_EQ(*streamed, json(0));
  outbox->flush();
  // The 14 is the length of "streamed-bytes" without its terminating zero.
  std::string expected = channel_bytes_script(
      7, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("streamed-bytes"), 14));
  EXPECT_THAT(page, HasSubstr(expected));

  // The job has already finished by now, and cancelling it still answers null.
  EXPECT_EQ(*call("job_cancel", {{"jobId", "job"}}), json(nullptr));
  EXPECT_EQ(*call("ssh_disconnect", {{"connId", "tab"}}), json(nullptr));
  // Disconnecting an id that is already gone is no error.
  EXPECT_EQ(*call("ssh_disconnect", {{"connId", "tab"}}), json(nullptr));
  EXPECT_EQ(*call("ssh_is_connected", {{"connId", "tab"}}), json(false));
  auto gone = call("ssh_exec", {{"connId", "tab"}, {"cmd", "true"}});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().display(), "Not connected");
}

TEST_F(Commands, PortTestAnswersNullOrTheErrorText) {
  Catalogue cat;
  cat.trust();
  ServerProfile p = key_profile(cat, sshd().user_key);
  states.register_store(std::shared_ptr<ServerStore>(&cat.store(), [](ServerStore*) {}));

  // The port argument takes the place of the profile's own port, while the rest of the login comes
  // from the stored profile.
  auto proven = call("ssh_test_port", {{"serverId", p.id}, {"port", sshd().port2}});
  ASSERT_TRUE(proven.ok()) << proven.error().display();
  EXPECT_EQ(*proven, json(nullptr));
  auto missing = call("ssh_test_port", {{"serverId", "no-such-server"}, {"port", 22}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "Server not found");
  // 65536 is one past the highest port, -1 is below the range, and "22" is text rather than a
  // number. The error has to name the argument.
  for (json port : {json(65536), json(-1), json("22")}) {
    auto bad = call("ssh_test_port", {{"serverId", p.id}, {"port", port}});
    ASSERT_FALSE(bad.ok());
    EXPECT_THAT(bad.error().display(), HasSubstr("port"));
  }
  // Neither the successful port test nor the refused ones may leave a connection registered.
  EXPECT_TRUE(ssh->connections.empty());
}

// In turn: sudo as text, no cmd, no jobId, and onData as a bare number instead of an object
// holding __qvChannel.
TEST_F(Commands, MistypedArgumentsAreRefused) {
  EXPECT_FALSE(call("ssh_exec", {{"connId", "tab"}, {"cmd", "true"}, {"sudo", "yes"}}).ok());
  EXPECT_FALSE(call("ssh_exec", {{"connId", "tab"}}).ok());
  EXPECT_FALSE(call("job_cancel", json::object()).ok());
  EXPECT_FALSE(
      call("ssh_exec_stream", {{"connId", "tab"}, {"jobId", "j"}, {"cmd", "true"}, {"onData", 3}})
          .ok());
}

}  // namespace
}  // namespace qv::test

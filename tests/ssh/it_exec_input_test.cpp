// A command's standard input and end-of-file race the command itself: a command that ends at
// once, or sudo that needs no password and never reads it, can have its channel closed by the
// server before they are sent. The command ran all the same, and its outcome is what the server
// told. On a busy machine this happened now and then; here it happens every time: a stored sudo
// password larger than the server's receive window (OpenSSH: 2 MiB) cannot all be sent before
// sudo, which needs none, has run the command and the server has closed the channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <thread>

#include "ssh/exec_stream.hpp"
#include "ssh/registry.hpp"
#include "ssh/remote_command.hpp"
#include "sshd_env.hpp"

namespace qv::test {
namespace {

constexpr size_t kPastTheWindow = 8 * 1024 * 1024;

class ExecInput : public ::testing::Test {
 protected:
  void SetUp() override {
    cat.trust();
    c = connect_or_fail(cat, key_profile(cat, sshd().user_nopw));
    ASSERT_TRUE(c.conn);
    // The same session, with a sudo password that the server cannot take in before the command
    // has ended.
    auto big = std::make_shared<SshConnection>();
    big->handle = c.conn->handle;
    big->sudo_password.emplace(std::string(kPastTheWindow, 'p'));
    register_connection(*c.state, kBig, big);
  }
  void TearDown() override {
    close_connection(*c.state, kBig);
    close_connection(*c.state, c.id);
  }
  const std::string kBig = "conn-big-sudo-password";
  Catalogue cat;
  Connected c;
};

TEST_F(ExecInput, ACommandThatEndsBeforeItsInputIsSentAnswersItsOwnOutcome) {
  struct Case {
    std::string cmd;
    int code;
    std::string out;
  };
  for (const Case& k : std::vector<Case>{
           {"id -u", 0, "0\n"},
           {"echo ran; exit 3", 3, "ran\n"},
           {"printf a; kill -KILL $$", -1, "a"},
       }) {
    SCOPED_TRACE(k.cmd);
    auto once = exec_on_connection(*c.state, kBig, k.cmd, true);
    ASSERT_TRUE(once.ok()) << once.error().display();
    EXPECT_EQ(once->code, k.code);
    EXPECT_EQ(once->stdout_text, k.out);

    std::string streamed;
    auto job = exec_stream(*c.state, kBig, "job-input", k.cmd, true,
                           [&](std::string_view chunk) { streamed += chunk; });
    ASSERT_TRUE(job.ok()) << job.error().display();
    EXPECT_EQ(*job, k.code);
    EXPECT_EQ(streamed, k.out);
  }
}

// A channel that dies before the command got its input, with nothing telling how the command
// ended, still fails the call: the connection ends while the input waits for the window.
TEST_F(ExecInput, AConnectionThatEndsBeforeTheInputWentFailsTheCommand) {
  const std::string marker = "/tmp/qv-exec-input-" + std::to_string(::getpid());
  sh("rm -f " + marker);
  auto running = std::async(std::launch::async, [&] {
    return exec_on_connection(*c.state, kBig, "echo $$ > " + marker + "; exec sleep 300", true);
  });
  // The command runs (on this machine: the test server is local) while its input waits.
  std::string pid;
  for (int i = 0; i < 600 && pid.empty(); ++i) {
    pid = sh("cat " + marker + " 2>/dev/null | tr -d '\\n'");
    if (pid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(pid.empty());
  c.conn->handle->disconnect();
  auto r = running.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "SSH error: Disconnected");
  sh("kill " + pid + "; rm -f " + marker);
}

}  // namespace
}  // namespace qv::test

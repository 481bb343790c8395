// One-shot remote commands: quoting, input, output decoding, the cap, exit codes and sudo.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ssh/registry.hpp"
#include "ssh/remote_command.hpp"
#include "sshd_env.hpp"

namespace qv::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// Runs one-shot commands on the test sshd and compares exit code, standard output and standard
// error with what a shell would give. The Exec tests share a fixture that opens one key login per
// test and closes it afterwards, and most go through run(), which turns a failed call into a test
// failure. The sudo test opens a fresh connection for each kind of login instead, because the
// stored password belongs to the connection. This hint is the text expected at the end of standard
// error when sudo lacked a password.
const std::string kHint = "\nThis action needs sudo. Set the sudo password in the server settings.";

class Exec : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, so tests may use c.conn without
  // checking it again.
  void SetUp() override {
    cat.trust();
    c = connect_or_fail(cat, key_profile(cat, sshd().user_key));
    ASSERT_TRUE(c.conn);
  }
  void TearDown() override { close_connection(*c.state, c.id); }
  // For commands whose call must succeed, whatever their exit code. On failure it records the
  // error and hands back an empty ExecOutput, so the caller's comparisons still run.
  ExecOutput run(const std::string& cmd, bool sudo = false) {
    auto r = exec_on_connection(*c.state, c.id, cmd, sudo);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    return r.ok() ? *r : ExecOutput{};
  }
  Catalogue cat;
  Connected c;
};

TEST_F(Exec, CommandsReachTheShellUnchanged) {
  struct Case {
    std::string cmd;
    int code;
    std::string out, err;
  };
  // The byte \377 is never valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD. In the split
  // case \303 arrives 0.3 s before \251, so the decoder must hold the first byte back until both
  // form C3 A9. The PATH case counts whole entries equal to /snap/bin and expects exactly one.
  for (const Case& k : std::vector<Case>{
           {"echo 'a  b' \"$((1+2))\"", 0, "a  b 3\n", ""},
           {"", 0, "", ""},
           {"printf o; printf e >&2; exit 3", 3, "o", "e"},
           {"cat; echo after-cat", 0, "after-cat\n", ""},  // standard input is at its end
           {"printf '\\377\\n'", 0, "\xEF\xBF\xBD\n", ""},
           // a character split across two chunks
           {"printf '\\303'; sleep 0.3; printf '\\251'", 0, "\xC3\xA9", ""},
           {"kill -KILL $$", -1, "", ""},  // exit signal, no status
           {"echo $PATH | tr : '\\n' | grep -cx /snap/bin", 0, "1\n", ""},
       }) {
    ExecOutput out = run(k.cmd);
    EXPECT_EQ(out.code, k.code) << k.cmd;
    EXPECT_EQ(out.stdout_text, k.out) << k.cmd;
    EXPECT_EQ(out.stderr_text, k.err) << k.cmd;
  }
}

// The same sudo message is printed twice: with exit 1 the hint is added, with exit 0 the text
// stays as it was. The message ends in a newline and the hint starts with one, which leaves an
// empty line between them.
TEST_F(Exec, SudoHintFollowsTheTextAndTheCode) {
  ExecOutput failed = run("echo 'sudo: a password is required' >&2; exit 1");
  EXPECT_EQ(failed.stderr_text, "sudo: a password is required\n" + kHint);
  ExecOutput fine = run("echo 'sudo: a password is required' >&2");
  EXPECT_EQ(fine.stderr_text, "sudo: a password is required\n");
}

TEST_F(Exec, OutputIsCappedButReadToTheEnd) {
  // 70 MiB on standard output, then a status.
  ExecOutput out = run("head -c 73400320 /dev/zero | tr '\\0' a; echo tail >&2; exit 4");
  // The status and the "tail" line come after the flood, so they arrive only if reading goes on
  // past the cap.
  EXPECT_EQ(out.code, 4);
  // 67108864 is 64 MiB. Up to 2 MiB more is tolerated, which still lies below the 70 MiB sent and
  // so proves the cut.
  EXPECT_GE(out.stdout_text.size(), 67108864u);
  EXPECT_LT(out.stdout_text.size(), 67108864u + 2u * 1024 * 1024);
  // The kept part is pure command output, with no truncation notice mixed in.
  EXPECT_EQ(out.stdout_text.find_first_not_of('a'), std::string::npos);
  EXPECT_EQ(out.stderr_text, "tail\n");
}

TEST_F(Exec, TenCommandsAtOnceOnOneConnection) {
  std::vector<std::future<Result<ExecOutput>>> running;
  for (int i = 0; i < 10; ++i) {
    // i is captured by value because the loop changes it while the tasks run. Each command echoes
    // its own number, so output that strayed to another channel would show.
    running.push_back(std::async(std::launch::async, [this, i] {
      return exec_on_connection(*c.state, c.id, "sleep 1; echo " + std::to_string(i), false);
    }));
  }
  for (int i = 0; i < 10; ++i) {
    auto r = running[i].get();
    // Leaving early is fine: futures from std::async wait in their destructors, so every command
    // has ended before TearDown closes the connection.
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->stdout_text, std::to_string(i) + "\n");
    EXPECT_EQ(r->code, 0);
  }
}

TEST_F(Exec, NotConnected) {
  // The fixture's connection is live under another id and must not be used in its place.
  auto r = exec_on_connection(*c.state, "no-such-id", "true", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "Not connected");
}

// sudo with each kind of login. `cat` first: with a stored password it must not see it.
TEST(Sudo, Logins) {
  Catalogue cat;
  cat.trust();
  const std::string pw = sshd().password;
  struct Case {
    const char* name;
    ServerProfile profile;
    // Stands for success (0) or any failure (1), not the exact exit code; the comparison below
    // folds the result the same way.
    int code;
    std::string out;
    bool hint;
  };
  std::vector<Case> cases = {
      {"nopasswd sudo with a stored password", cat.add(sshd().user_nopw, AuthMethod::Password, pw),
       0, "0\n", false},
      {"nopasswd sudo without one", key_profile(cat, sshd().user_nopw), 0, "0\n", false},
      {"password sudo, login password", cat.add(sshd().user_sudo, AuthMethod::Password, pw), 0,
       "0\n", false},
      {"password sudo, sudo secret",
       cat.add(sshd().user_sudo, AuthMethod::Key, std::nullopt, new_key(sshd().user_sudo),
               std::nullopt, pw),
       0, "0\n", false},
      {"password sudo, wrong sudo secret",
       cat.add(sshd().user_sudo, AuthMethod::Password, pw, std::nullopt, std::nullopt,
               std::string("wrong")),
       1, "", false},
      {"password sudo, none stored", key_profile(cat, sshd().user_sudo), 1, "", true},
      {"root login", key_profile(cat, "root"), 0, "0\n", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connected c = connect_or_fail(cat, k.profile);
    ASSERT_TRUE(c.conn);
    // If sudo asks for no password, a stored one could remain on standard input, and cat would
    // print it ahead of the user id. An output of exactly "0\n" shows both that the command ran as
    // root and that cat saw nothing.
    auto r = exec_on_connection(*c.state, c.id, "cat; id -u", true);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->code == 0 ? 0 : 1, k.code) << r->stderr_text;
    EXPECT_EQ(r->stdout_text, k.out);
    // The password must not show up in either output, including the error text of a refused sudo.
    EXPECT_EQ(r->stdout_text.find(pw), std::string::npos);
    EXPECT_EQ(r->stderr_text.find(pw), std::string::npos);
    // The hint is for a missing password only: the wrong sudo secret fails too, but gets none.
    if (k.hint) {
      EXPECT_THAT(r->stderr_text, EndsWith(kHint));
    } else {
      EXPECT_THAT(r->stderr_text, ::testing::Not(HasSubstr(kHint)));
    }
    close_connection(*c.state, c.id);
  }
}

}  // namespace
}  // namespace qv::test

// Connecting: host keys, the deadline, the probe, the registry, disconnecting, dead sessions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "ssh/registry.hpp"
#include "ssh/remote_command.hpp"
#include "sshd_env.hpp"

namespace qv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string connect_error(Catalogue& cat, const ServerProfile& p, SshState& state,
                          const std::string& id = "c") {
  auto r = connect_server(state, cat.store(), id, p);
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string() : r.error().display();
}

// The server-side processes of a connection: its privileged monitor and the user's sshd.
std::vector<std::string> server_pids(SshConnection& conn) {
  auto out = run_remote_command(conn, "p=$PPID; echo $p; ps -o ppid= -p $p", false);
  EXPECT_TRUE(out.ok());
  std::istringstream in(out.ok() ? out->stdout_text : "");
  std::vector<std::string> pids;
  std::string pid;
  while (in >> pid) pids.push_back(pid);
  EXPECT_EQ(pids.size(), 2u);
  return pids;
}

TEST(Connect, HostKeyTrustMismatchAndPorts) {
  Catalogue cat;
  ServerProfile p = key_profile(cat, sshd().user_key);
  const std::string fp = keygen_fingerprint(sshd().hostkey_pub);
  ASSERT_THAT(fp, StartsWith("SHA256:"));
  SshState state;

  EXPECT_EQ(connect_error(cat, p, state), "UNKNOWN_HOST_KEY:" + fp);
  EXPECT_TRUE(state.connections.empty());

  ASSERT_TRUE(cat.store().trust_host(p.host, p.port, fp).ok());
  auto info = connect_server(state, cat.store(), "c", p);
  ASSERT_TRUE(info.ok()) << info.error().display();
  EXPECT_EQ(info->fingerprint, fp);
  EXPECT_FALSE(info->is_root);
  EXPECT_EQ(info->home, "/home/" + sshd().user_key);
  close_connection(state, "c");

  ASSERT_TRUE(cat.store().trust_host(p.host, p.port, "SHA256:somethingElse").ok());
  EXPECT_EQ(connect_error(cat, p, state), "HOST_KEY_MISMATCH:" + fp);

  // Another port of the same host is another known-hosts key.
  ASSERT_TRUE(cat.store().trust_host(p.host, p.port, fp).ok());
  ServerProfile other = p;
  other.port = sshd().port2;
  EXPECT_EQ(connect_error(cat, other, state), "UNKNOWN_HOST_KEY:" + fp);
}

TEST(Connect, ClosedPortFailsAtOnceSilentListenerAtTheDeadline) {
  Catalogue cat;
  ServerProfile p = cat.add(sshd().user_pw, AuthMethod::Password, sshd().password);
  SshState state;

  LocalPort closed(false);
  p.port = closed.port;
  std::string err = connect_error(cat, p, state);
  EXPECT_THAT(err, StartsWith("SSH error: "));
  EXPECT_THAT(err, HasSubstr("Connection refused"));

  LocalPort silent(true);
  p.port = silent.port;
  EXPECT_EQ(connect_error(cat, p, state), "Connection timed out");

  ServerProfile unresolvable = p;
  unresolvable.host = "no-such-host.invalid";
  EXPECT_THAT(connect_error(cat, unresolvable, state), StartsWith("SSH error: "));
}

TEST(Connect, RootLoginProbe) {
  Catalogue cat;
  cat.trust();
  Connected c = connect_or_fail(cat, key_profile(cat, "root"));
  EXPECT_TRUE(c.info.is_root);
  EXPECT_EQ(c.info.home, "/root");
  ASSERT_TRUE(c.conn);
  EXPECT_TRUE(c.conn->is_root);
  close_connection(*c.state, c.id);
}

TEST(Connect, SudoPasswordComesFromTheSudoSecretElseThePasswordLogin) {
  Catalogue cat;
  cat.trust();
  struct Case {
    AuthMethod method;
    std::optional<std::string> sudo;
    std::optional<std::string> expected;
  };
  for (const Case& k : std::vector<Case>{
           {AuthMethod::Password, "sudo-secret", "sudo-secret"},
           {AuthMethod::Password, std::nullopt, sshd().password},
           {AuthMethod::Key, std::nullopt, std::nullopt},
       }) {
    ServerProfile p;
    if (k.method == AuthMethod::Password) {
      p = cat.add(sshd().user_pw, AuthMethod::Password, sshd().password, std::nullopt, std::nullopt,
                  k.sudo);
    } else {
      p = key_profile(cat, sshd().user_key);
    }
    Connected c = connect_or_fail(cat, p);
    ASSERT_TRUE(c.conn);
    ASSERT_EQ(c.conn->sudo_password.has_value(), k.expected.has_value());
    if (k.expected) {
      EXPECT_EQ(c.conn->sudo_password->value, *k.expected);
    }
    close_connection(*c.state, c.id);
  }
}

TEST(Registry, ReplacementDisconnectAndDeadConnections) {
  Catalogue cat;
  cat.trust();
  ServerProfile p = key_profile(cat, sshd().user_key);
  SshState state;
  ASSERT_TRUE(connect_server(state, cat.store(), "tab", p).ok());
  auto first = *get_connection(state, "tab");
  state.terminals["t1"] = SshTerminal{"tab", nullptr, nullptr};
  state.terminals["t2"] = SshTerminal{"other", nullptr, nullptr};

  // A second connect under the id replaces the first, which gets a disconnect; its terminals
  // stay in the map.
  ASSERT_TRUE(connect_server(state, cat.store(), "tab", p).ok());
  auto second = *get_connection(state, "tab");
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->handle->ended());
  EXPECT_TRUE(is_connected(state, "tab"));
  EXPECT_EQ(state.terminals.count("t1"), 1u);

  // A failed attempt under the id leaves the live one alone.
  ServerProfile wrong = cat.add(sshd().user_pw, AuthMethod::Password, "wrong password");
  EXPECT_EQ(connect_error(cat, wrong, state, "tab"), "Authentication failed");
  EXPECT_EQ(*get_connection(state, "tab"), second);
  EXPECT_TRUE(is_connected(state, "tab"));

  // Disconnect: reason 11 reaches the server, the id is gone, terminals of the id too.
  close_connection(state, "tab");
  EXPECT_FALSE(is_connected(state, "tab"));
  auto gone = get_connection(state, "tab");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().display(), "Not connected");
  EXPECT_EQ(state.terminals.count("t1"), 0u);
  EXPECT_EQ(state.terminals.count("t2"), 1u);
  close_connection(state, "tab");    // again: nothing happens
  close_connection(state, "other");  // unknown id: still drops its terminals
  EXPECT_TRUE(state.terminals.empty());
  // A command that still holds the connection fails with an SSH error.
  auto late = run_remote_command(*second, "true", false);
  ASSERT_FALSE(late.ok());
  EXPECT_THAT(late.error().display(), StartsWith("SSH error: "));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_THAT(read_file(sshd().log), HasSubstr(":11: "));
}

TEST(Registry, ServerSideDeathEndsTheSessionButKeepsItRegistered) {
  Catalogue cat;
  cat.trust();
  Connected c = connect_or_fail(cat, key_profile(cat, sshd().user_key));
  ASSERT_TRUE(c.conn);
  // One kill for all of them: a server process may already be gone when its parent died first.
  std::string pids;
  for (const std::string& pid : server_pids(*c.conn)) pids += " " + pid;
  sh("kill -KILL" + pids + " 2>/dev/null || true");
  for (int i = 0; i < 500 && !c.conn->handle->ended(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(is_connected(*c.state, c.id));
  auto conn = get_connection(*c.state, c.id);
  ASSERT_TRUE(conn.ok());
  auto out = exec_on_connection(*c.state, c.id, "true", false);
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error().display(), StartsWith("SSH error: "));
}

// The state letter of a process (R, S, T for stopped...), or 0 once it is gone or reaped.
char process_state(const std::string& pid) {
  std::string stat = read_file("/proc/" + pid + "/stat");
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Waits until every process in `pids` is stopped (or gone).
bool all_stopped(const std::vector<std::string>& pids) {
  for (int i = 0; i < 600; ++i) {
    bool stopped = true;
    for (const std::string& pid : pids) {
      char state = process_state(pid);
      stopped = stopped && (state == 'T' || state == 0 || state == 'Z');
    }
    if (stopped) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// A frozen server answers nothing: the keepalive ends the session. With the real settings
// (20 s, four keepalives) that takes about 100 s; the short ones show the same path.
void frozen_server_is_noticed(LoopSettings settings) {
  Catalogue cat;
  cat.trust();
  Connected c = connect_or_fail(cat, key_profile(cat, sshd().user_key), settings);
  ASSERT_TRUE(c.conn);
  auto pids = server_pids(*c.conn);
  ASSERT_FALSE(pids.empty());
  std::string listed;
  for (const std::string& pid : pids) listed += " " + pid;
  sh("kill -STOP" + listed);
  // Frozen before the keepalive is timed: SIGSTOP takes effect when the process is next
  // scheduled, which a loaded machine may delay.
  ASSERT_TRUE(all_stopped(pids)) << "the server processes did not stop:" << listed;
  // The session ends by itself: no bound of ours decides it, only the keepalive's count. The
  // wait gives up long after that, on a machine however loaded.
  auto limit = std::chrono::steady_clock::now() +
               settings.keepalive_interval * (settings.keepalive_limit + 3) +
               std::chrono::seconds(60);
  while (!c.conn->handle->ended() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(c.conn->handle->ended());
  EXPECT_FALSE(is_connected(*c.state, c.id));
  EXPECT_THAT(c.conn->handle->end_reason(), HasSubstr("keepalive"));
  // One SIGKILL ends stopped processes too; a monitor may leave by itself once its child died.
  sh("kill -KILL" + listed + " 2>/dev/null || true");
}

TEST(Keepalive, FrozenServerShortSettings) {
  frozen_server_is_noticed({std::chrono::milliseconds(300), 4});
}

TEST(Keepalive, FrozenServerRealSettings) {
  frozen_server_is_noticed({});
}

TEST(Keepalive, AnsweredKeepalivesKeepAnIdleSessionAlive) {
  Catalogue cat;
  cat.trust();
  // A keepalive every 200 ms; a loaded machine's sshd may take a second or more to answer one,
  // so ten may go unanswered. Were answers not counted, the session would end after about 2.2 s.
  Connected c =
      connect_or_fail(cat, key_profile(cat, sshd().user_key), {std::chrono::milliseconds(200), 10});
  ASSERT_TRUE(c.conn);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_TRUE(is_connected(*c.state, c.id));
  auto out = exec_on_connection(*c.state, c.id, "echo ok", false);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->stdout_text, "ok\n");
}

}  // namespace
}  // namespace qv::test

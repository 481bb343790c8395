// Proving a fresh login on another port: host keys carried over, never replaced, failures, and
// nothing left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ssh/port_test.hpp"
#include "ssh/registry.hpp"
#include "ssh/remote_command.hpp"
#include "sshd_env.hpp"

namespace qv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// An unexpected success is recorded as a failure and answered with an empty string, because a
// result that succeeded has no error to read; the callers' text checks then fail too.
std::string port_error(Catalogue& cat, SshState& state, const std::string& id, uint16_t port) {
  auto r = test_port(state, cat.store(), id, port);
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string() : r.error().display();
}

// Copies the ids under the connections lock so the checks can run after it is released.
std::vector<std::string> registered_ids(SshState& state) {
  std::lock_guard lock(state.connections_mutex);
  std::vector<std::string> ids;
  for (const auto& kv : state.connections) ids.push_back(kv.first);
  return ids;
}

// Established client sockets towards the port, seen from this machine's side.
int client_sockets(uint16_t port) {
  // Client and server share this machine, so each connection shows up as two sockets. Filtering on
  // the destination port counts the client's end only, and -H drops the heading that wc would
  // count as a socket.
  std::string out =
      sh("ss -Htn state established '( dport = :" + std::to_string(port) + " )' | wc -l");
  return std::stoi(out);
}

// The count settles once the closed test connection's socket is gone.
int settled_client_sockets(uint16_t port, int expected) {
  // Polls up to 100 times, 50 ms apart, so about five seconds. On a timeout it returns the last
  // count, and the caller's comparison then shows the real number.
  int n = client_sockets(port);
  for (int i = 0; i < 100 && n != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    n = client_sockets(port);
  }
  return n;
}

// A second sshd on a free port with a host key of its own; stopped by pid.
class OtherSshd {
 public:
  OtherSshd() {
    static int n = 0;
    dir_ = scratch_dir() / ("other-sshd-" + std::to_string(++n));
    std::filesystem::create_directories(dir_);
    const std::string key = (dir_ / "host_ed25519").string();
    sh("ssh-keygen -q -t ed25519 -N '' -C other-host -f '" + key + "'");
    fingerprint = keygen_fingerprint(key + ".pub");
    log = (dir_ / "sshd.log").string();
    // The temporary closes its socket at the end of this statement, which leaves the number free
    // for sshd to bind.
    port = LocalPort(false).port;
    // The unnamed stream is destroyed at the end of the statement, so the config is flushed and
    // closed before the daemon starts and reads it.
    std::ofstream(dir_ / "sshd_config")
        << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << key << "\nPidFile "
        << (dir_ / "sshd.pid").string() << "\nUsePAM yes\nPasswordAuthentication yes\n"
        << "AuthorizedKeysFile " << sshd().authkeys << "/%u\nStrictModes no\nLogLevel VERBOSE\n";
    const std::string config = (dir_ / "sshd_config").string();
    // With -D sshd stays in the foreground, so this pid is the daemon itself and the destructor
    // can stop it. If the exec fails, _exit ends the child without running exit handlers, which
    // would otherwise remove the scratch folder the parent still uses.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", config.c_str(), "-E", log.c_str(),
              nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !listening(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(listening()) << read_file(log);
  }
  // The guard matters after a failed fork: kill with pid -1 would signal every process the user
  // may signal. Waiting afterwards reaps the child.
  ~OtherSshd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would stop the same pid a second time.
  OtherSshd(const OtherSshd&) = delete;
  OtherSshd& operator=(const OtherSshd&) = delete;

  std::string fingerprint;
  std::string log;
  uint16_t port = 0;

 private:
  // Without -H the heading alone would make the output non-empty and the port would seem to listen
  // at once.
  bool listening() const { return !sh("ss -Hltn 'sport = :" + std::to_string(port) + "'").empty(); }
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

TEST(PortTest, AnotherPortOfTheSameServerIsAcceptedWithTheCarriedKey) {
  Catalogue cat;
  cat.trust();
  const std::string fp = keygen_fingerprint(sshd().hostkey_pub);
  ServerProfile p = key_profile(cat, sshd().user_key);
  Connected tab = connect_or_fail(cat, p);
  ASSERT_TRUE(tab.conn);
  // Taken after the tab has logged in and before the test connection, as the baseline the count
  // must return to.
  const int before = client_sockets(sshd().port2);

  auto r = test_port(*tab.state, cat.store(), p.id, sshd().port2);
  ASSERT_TRUE(r.ok()) << r.error().display();
  // trust() accepted the key for the main port only, so this entry can only come from test_port.
  EXPECT_EQ(cat.store().known_fingerprint(p.host, sshd().port2), fp);
  EXPECT_THAT(read_file(cat.store().known_hosts_path().string()),
              HasSubstr(p.host + ":" + std::to_string(sshd().port2)));
  // Testing a port must not change the saved profile.
  EXPECT_EQ(cat.store().find_server(p.id)->port, sshd().port);
  EXPECT_EQ(registered_ids(*tab.state), std::vector<std::string>{tab.id});
  EXPECT_EQ(settled_client_sockets(sshd().port2, before), before);

  // The stored port itself: a separate login; the tab's connection and the known hosts stay.
  const std::string known = read_file(cat.store().known_hosts_path().string());
  ASSERT_TRUE(test_port(*tab.state, cat.store(), p.id, sshd().port).ok());
  EXPECT_EQ(read_file(cat.store().known_hosts_path().string()), known);
  // Compares the shared pointers, so a connection replaced by an equally working one would fail
  // here.
  EXPECT_EQ(*get_connection(*tab.state, tab.id), tab.conn);
  EXPECT_TRUE(is_connected(*tab.state, tab.id));
  auto out = exec_on_connection(*tab.state, tab.id, "echo still", false);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->stdout_text, "still\n");
  EXPECT_EQ(registered_ids(*tab.state), std::vector<std::string>{tab.id});
  close_connection(*tab.state, tab.id);
}

TEST(PortTest, AnotherHostKeyIsAMismatchBeforeAnyLogin) {
  Catalogue cat;
  cat.trust();
  const std::string fp = keygen_fingerprint(sshd().hostkey_pub);
  ServerProfile p = cat.add(sshd().user_pw, AuthMethod::Password, sshd().password);
  SshState state;

  // A daemon with its own key on the new port: the carried key does not match it.
  OtherSshd other;
  // The error carries the fingerprint the daemon presented, while the store keeps the carried one,
  // as the next check shows.
  EXPECT_EQ(port_error(cat, state, p.id, other.port), "HOST_KEY_MISMATCH:" + other.fingerprint);
  EXPECT_EQ(cat.store().known_fingerprint(p.host, other.port), fp);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string log = read_file(other.log);
  // Shows that the daemon was reached and did log the connection; otherwise the missing login
  // words below would prove nothing. This line needs the VERBOSE level set in the config.
  EXPECT_THAT(log, HasSubstr("Connection from 127.0.0.1"));
  for (const char* auth : {"Accepted", "Failed", "Postponed", "Invalid user", "authentication"}) {
    EXPECT_THAT(log, Not(HasSubstr(auth))) << log;
  }

  // A fingerprint already accepted for the new port is never replaced, also when it is wrong.
  ASSERT_TRUE(cat.store().trust_host(p.host, sshd().port2, "SHA256:acceptedEarlier").ok());
  // The server on this port presents its real key, fp, and the made-up entry still wins: the
  // answer is a mismatch and the entry stays.
  EXPECT_EQ(port_error(cat, state, p.id, sshd().port2), "HOST_KEY_MISMATCH:" + fp);
  EXPECT_EQ(cat.store().known_fingerprint(p.host, sshd().port2), "SHA256:acceptedEarlier");
  EXPECT_TRUE(registered_ids(state).empty());
}

TEST(PortTest, NoAcceptedKeyIsUnknownAndNothingIsStored) {
  Catalogue cat;
  ServerProfile p = key_profile(cat, sshd().user_key);
  SshState state;
  // trust() is not called here, so there is no key for the main port to carry over.
  EXPECT_EQ(port_error(cat, state, p.id, sshd().port2),
            "UNKNOWN_HOST_KEY:" + keygen_fingerprint(sshd().hostkey_pub));
  EXPECT_FALSE(cat.store().known_fingerprint(p.host, sshd().port2));
  EXPECT_FALSE(cat.store().known_fingerprint(p.host, sshd().port));
  EXPECT_TRUE(registered_ids(state).empty());
}

TEST(PortTest, UnreachablePortsFailAndKeepTheCarriedKey) {
  Catalogue cat;
  cat.trust();
  const std::string fp = keygen_fingerprint(sshd().hostkey_pub);
  ServerProfile p = key_profile(cat, sshd().user_key);
  SshState state;

  LocalPort closed(false);
  // The key is carried before the connection is tried, so the entry for the new port remains
  // although nothing answers there.
  std::string refused = port_error(cat, state, p.id, closed.port);
  EXPECT_THAT(refused, StartsWith("SSH error: "));
  EXPECT_THAT(refused, HasSubstr("Connection refused"));
  EXPECT_EQ(cat.store().known_fingerprint(p.host, closed.port), fp);

  // The kernel completes the TCP handshake for a listening socket even though nobody accepts, so
  // the connect succeeds and the wait for the server's first words runs into the timeout.
  LocalPort silent(true);
  EXPECT_EQ(port_error(cat, state, p.id, silent.port), "Connection timed out");
  EXPECT_EQ(cat.store().known_fingerprint(p.host, silent.port), fp);
  EXPECT_TRUE(registered_ids(state).empty());
}

TEST(PortTest, UnknownServerAndUnwritableKnownHostsStopBeforeConnecting) {
  Catalogue cat;
  cat.trust();
  ServerProfile p = key_profile(cat, sshd().user_key);
  SshState state;
  const std::string known = read_file(cat.store().known_hosts_path().string());

  EXPECT_EQ(port_error(cat, state, "no-such-server", sshd().port2), "Server not found");
  EXPECT_EQ(read_file(cat.store().known_hosts_path().string()), known);
  EXPECT_FALSE(cat.store().known_fingerprint(p.host, sshd().port2));

  // A directory in place of the file: the rewrite fails and no connection is tried.
  const auto path = cat.store().known_hosts_path();
  // The entry inside keeps the directory from being empty, so neither opening the path for writing
  // nor renaming a file over it can succeed.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path / "blocker");
  // Earlier tests write to the same server log, so only the text added after this point is
  // searched.
  const size_t log_size = read_file(sshd().log).size();
  EXPECT_THAT(port_error(cat, state, p.id, sshd().port2), StartsWith("I/O error"));
  // Gives the server time to log a connection, so that its absence means something.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_THAT(read_file(sshd().log).substr(log_size), Not(HasSubstr("Connection from")));
  EXPECT_TRUE(registered_ids(state).empty());
}

}  // namespace
}  // namespace qv::test

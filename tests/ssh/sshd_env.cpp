/*
 * Gives the SSH tests their surroundings: the settings of a running test sshd, shell helpers,
 * throwaway keys and a server store in a temporary folder. The settings come from environment
 * variables and are read once, on first use. A typical test builds a Catalogue, calls trust() so
 * the host key is known, makes a profile with key_profile() and logs in with connect_or_fail().
 * Keys and catalogues live under one scratch folder per process, with counters keeping their names
 * apart.
 */
#include "sshd_env.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "ssh/registry.hpp"

namespace qv::test {

namespace {

// Aborts the whole run instead of failing one test, since no test can work without the fixture. A
// variable that is set but empty is accepted.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) {
    std::fprintf(stderr, "missing %s: run through tests/fixtures/sshd.sh\n", name);
    std::abort();
  }
  return v;
}

}  // namespace

const SshdEnv& sshd() {
  static const SshdEnv e = [] {
    SshdEnv e;
    e.host = env("QV_SSHD_HOST");
    e.port = static_cast<uint16_t>(std::stoi(env("QV_SSHD_PORT")));
    e.port2 = static_cast<uint16_t>(std::stoi(env("QV_SSHD_PORT2")));
    e.dir = env("QV_SSHD_DIR");
    e.log = env("QV_SSHD_LOG");
    e.authkeys = env("QV_SSHD_AUTHKEYS");
    e.hostkey_pub = env("QV_SSHD_HOSTKEY");
    e.password = env("QV_TEST_PASSWORD");
    e.user_pw = env("QV_TEST_USER_PW");
    e.user_kbd = env("QV_TEST_USER_KBD");
    e.user_key = env("QV_TEST_USER_KEY");
    e.user_agent = env("QV_TEST_USER_AGENT");
    e.user_sudo = env("QV_TEST_USER_SUDO");
    e.user_nopw = env("QV_TEST_USER_NOPW");
    e.agent_sock = env("QV_TEST_AGENT_SOCK");
    e.empty_agent_sock = env("QV_TEST_EMPTY_AGENT_SOCK");
    return e;
  }();
  return e;
}

// The output is read to its end before pclose, so a command that prints a lot is not cut off. A
// failed command still returns what it printed.
std::string sh(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "popen failed: " << command;
    return out;
  }
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = ::pclose(p);
  EXPECT_EQ(status, 0) << "command failed: " << command;
  return out;
}

std::string keygen_fingerprint(const std::string& pub_path) {
  std::string out = sh("ssh-keygen -lf '" + pub_path + "'");
  // The output looks like "256 SHA256:abc host (ED25519)": the field starts at index 4 and ends
  // before the next blank, giving "SHA256:abc". If the field is absent, substr throws.
  size_t a = out.find("SHA256:");
  return out.substr(a, out.find(' ', a) - a);
}

void authorize(const std::string& user, const std::string& pub_path) {
  // Lets one thread at a time append to the key files.
  static std::mutex m;
  std::lock_guard lock(m);
  sh("cat '" + pub_path + "' >> '" + sshd().authkeys + "/" + user + "'");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

LocalPort::LocalPort(bool listening) {
  fd = UniqueFd(::socket(AF_INET, SOCK_STREAM, 0));
  // The zeroed address leaves the port at 0, which asks the kernel to pick a free one; getsockname
  // then reads back which it chose.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  if (listening) {
    ::listen(fd.get(), 8);
  } else {
    // This socket never had a connection, so closing it frees the port at once.
    fd.reset();
  }
}

std::filesystem::path scratch_dir() {
  struct Dir {
    std::filesystem::path path;
    Dir() {
      std::string tmpl = "/tmp/qv-ssh-tests.XXXXXX";
      // mkdtemp replaces the X characters in place, so the string holds the real path afterwards.
      if (!::mkdtemp(tmpl.data())) std::abort();
      path = tmpl;
    }
    ~Dir() {
      // The error code overload keeps a failed removal from throwing out of a destructor at exit.
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir;
  return dir.path;
}

Catalogue::Catalogue() {
  static int n = 0;
  auto dir = scratch_dir() / ("catalogue-" + std::to_string(++n));
  std::filesystem::create_directories(dir);
  store_ = std::make_unique<ServerStore>(dir, std::vector<ServerProfile>{}, KnownHosts{});
}

ServerProfile Catalogue::add(const std::string& user, AuthMethod method,
                             std::optional<std::string> password,
                             std::optional<std::string> key_path,
                             std::optional<std::string> passphrase,
                             std::optional<std::string> sudo_password, uint16_t port) {
  ServerInput in;
  in.name = "test " + user;
  in.host = sshd().host;
  // Port 0 stands for the main port of the test server.
  in.port = port ? port : sshd().port;
  in.username = user;
  in.auth_method = method;
  in.key_path = std::move(key_path);
  in.password = std::move(password);
  in.passphrase = std::move(passphrase);
  in.sudo_password = std::move(sudo_password);
  auto saved = store_->upsert_server(in);
  EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error().display());
  return saved.ok() ? *saved : ServerProfile{};
}

// Only the main port is covered; the second port stays unknown until a test accepts or carries a
// key for it.
void Catalogue::trust() {
  auto st = store_->trust_host(sshd().host, sshd().port, keygen_fingerprint(sshd().hostkey_pub));
  EXPECT_TRUE(st.ok());
}

Connected connect_or_fail(Catalogue& cat, const ServerProfile& p, LoopSettings settings) {
  Connected c;
  auto info = connect_server(*c.state, cat.store(), c.id, p, settings);
  EXPECT_TRUE(info.ok()) << (info.ok() ? "" : info.error().display());
  // On failure conn stays null, so callers check it before going on.
  if (!info.ok()) return c;
  c.info = *info;
  auto conn = get_connection(*c.state, c.id);
  if (conn.ok()) c.conn = *conn;
  return c;
}

std::string new_key(const std::string& user) {
  // A new path each time also matters to ssh-keygen, which would stop to ask before overwriting a
  // key.
  static std::atomic<int> n = 0;
  std::string path = (scratch_dir() / ("login-key-" + std::to_string(++n))).string();
  sh("ssh-keygen -q -t ed25519 -N '' -C qv-test -f '" + path + "'");
  authorize(user, path + ".pub");
  return path;
}

ServerProfile key_profile(Catalogue& cat, const std::string& user) {
  return cat.add(user, AuthMethod::Key, std::nullopt, new_key(user));
}

}  // namespace qv::test

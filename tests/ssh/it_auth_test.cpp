// Authentication with each method and each key format, and the failure texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ssh/registry.hpp"
#include "ssh/remote_command.hpp"
#include "sshd_env.hpp"

namespace qv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test gets its own catalogue and state, with the host key trusted first, so that a login can
// fail only for the reason under test. All logins go through connect(), and error_of() builds on
// it to turn a failure into its display text.
class Auth : public ::testing::Test {
 protected:
  void SetUp() override { cat.trust(); }
  Result<ConnectInfo> connect(const ServerProfile& p) {
    auto r = connect_server(state, cat.store(), "auth", p);
    // Every login uses the same id, so a successful one is closed before the next begins.
    if (r.ok()) close_connection(state, "auth");
    return r;
  }
  std::string error_of(const ServerProfile& p) {
    auto r = connect(p);
    EXPECT_FALSE(r.ok());
    // An unexpected success has no error to read. It is recorded as a failure above and yields an
    // empty text, which then fails the caller's comparison too.
    return r.ok() ? std::string() : r.error().display();
  }
  Catalogue cat;
  SshState state;
};

// Restores SSH_AUTH_SOCK when a test is done with it.
struct AgentSocket {
  explicit AgentSocket(const char* path) {
    if (path) {
      // The environment belongs to the whole process, so an object of this type must exist before
      // the login that is to see its socket.
      setenv("SSH_AUTH_SOCK", path, 1);
    } else {
      unsetenv("SSH_AUTH_SOCK");
    }
  }
  ~AgentSocket() { unsetenv("SSH_AUTH_SOCK"); }
};

TEST_F(Auth, Password) {
  // The plain password method, and keyboard-interactive for a user whose password method is
  // off (PAM asks "Password: ").
  for (const std::string& user : {sshd().user_pw, sshd().user_kbd}) {
    auto r = connect(cat.add(user, AuthMethod::Password, sshd().password));
    EXPECT_TRUE(r.ok()) << user << ": " << (r.ok() ? "" : r.error().display());
  }
  EXPECT_EQ(error_of(cat.add(sshd().user_pw, AuthMethod::Password, "wrong")),
            "Authentication failed");
  EXPECT_EQ(error_of(cat.add(sshd().user_kbd, AuthMethod::Password, "wrong")),
            "Authentication failed");
  // With no password stored the error says so, which sets it apart from a login the server
  // refused.
  EXPECT_EQ(error_of(cat.add(sshd().user_pw, AuthMethod::Password)),
            "No password saved for this server");
  // The password method never falls back to the agent or to keys.
  AgentSocket agent(sshd().agent_sock.c_str());
  // The Agent test logs this same user in through this same socket. If the password method fell
  // back to the agent, the login would succeed and error_of() would report it.
  EXPECT_EQ(error_of(cat.add(sshd().user_agent, AuthMethod::Password, "wrong")),
            "Authentication failed");
}

TEST_F(Auth, Agent) {
  // One profile serves the first four blocks. Only the socket changes between them, and each
  // block's end drops it before the next one sets its own.
  ServerProfile p = cat.add(sshd().user_agent, AuthMethod::Agent);
  {
    // Three keys; only the third is authorised.
    AgentSocket agent(sshd().agent_sock.c_str());
    auto r = connect(p);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  }
  {
    AgentSocket agent(sshd().empty_agent_sock.c_str());
    EXPECT_EQ(error_of(p), "SSH agent has no keys loaded");
  }
  {
    AgentSocket agent(nullptr);
    EXPECT_EQ(error_of(p),
              "Could not reach SSH agent: Environment variable `SSH_AUTH_SOCK` not found");
  }
  {
    // A path that is set but missing has its own text, distinct from that of an unset variable
    // above.
    std::string missing = sshd().dir + "/no-such-agent.sock";
    AgentSocket agent(missing.c_str());
    EXPECT_EQ(error_of(p),
              "Could not reach SSH agent: Unable to connect to ssh-agent. The environment "
              "variable `SSH_AUTH_SOCK` was set, but it points to a nonexistent file or "
              "directory.");
  }
  {
    // An agent whose keys the server does not accept.
    AgentSocket agent(sshd().agent_sock.c_str());
    // The agent is reachable and has keys, but they are authorised for another user, so the
    // refusal comes from the server.
    EXPECT_EQ(error_of(cat.add(sshd().user_key, AuthMethod::Agent)), "Authentication failed");
  }
}

// Both commands are run by sh and take the key path and passphrase from the environment, so no
// entry needs to quote either value into its text.
struct KeyCase {
  const char* name;
  const char* make;       // shell: writes the private key to $K (passphrase $P)
  const char* public_of;  // shell: prints its OpenSSH public key
  bool encrypted;
};

// Covers OpenSSH, PKCS#8, traditional PEM and PuTTY files, with and without a passphrase. The
// printf in the PKCS#8 ed25519 entries writes the OpenSSH key blob: length 11 (octal 013), the
// type name, length 32 (octal 040), then the raw key, which is the last 32 bytes of the DER
// output. puttygen reads passphrases from a file, hence $K.pass, and /dev/null stands for an empty
// one.
const KeyCase kKeyCases[] = {
    {"openssh ed25519", "ssh-keygen -q -t ed25519 -N '' -f $K", "ssh-keygen -y -f $K", false},
    {"openssh ed25519 encrypted", "ssh-keygen -q -t ed25519 -N \"$P\" -f $K",
     "ssh-keygen -y -P \"$P\" -f $K", true},
    {"openssh rsa encrypted", "ssh-keygen -q -t rsa -b 2048 -N \"$P\" -f $K",
     "ssh-keygen -y -P \"$P\" -f $K", true},
    {"openssh ecdsa", "ssh-keygen -q -t ecdsa -N '' -f $K", "ssh-keygen -y -f $K", false},
    {"pkcs8 rsa", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out $K",
     "ssh-keygen -y -f $K", false},
    {"pkcs8 ec", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $K",
     "ssh-keygen -y -f $K", false},
    // OpenSSH cannot read this one; its public line is put together from the raw key.
    {"pkcs8 ed25519", "openssl genpkey -algorithm ED25519 -out $K",
     "printf 'ssh-ed25519 '; { printf '\\000\\000\\000\\013ssh-ed25519\\000\\000\\000\\040'; "
     "openssl pkey -in $K -pubout -outform DER | tail -c 32; } | base64 -w0; echo",
     false},
    {"pkcs8 ed25519 encrypted",
     "openssl genpkey -algorithm ED25519 -aes-256-cbc -pass \"pass:$P\" -out $K",
     "printf 'ssh-ed25519 '; { printf '\\000\\000\\000\\013ssh-ed25519\\000\\000\\000\\040'; "
     "openssl pkey -in $K -passin \"pass:$P\" -pubout -outform DER | tail -c 32; } | base64 -w0; "
     "echo",
     true},
    {"pkcs8 rsa encrypted",
     "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -aes-256-cbc -pass "
     "\"pass:$P\" -out $K",
     "ssh-keygen -y -P \"$P\" -f $K", true},
    {"pem rsa", "openssl genrsa -traditional -out $K 2048 2>/dev/null", "ssh-keygen -y -f $K",
     false},
    {"pem rsa aes-128-cbc",
     "openssl genrsa -traditional -aes128 -passout \"pass:$P\" -out $K 2048 2>/dev/null",
     "ssh-keygen -y -P \"$P\" -f $K", true},
    {"pem ec", "openssl ecparam -name prime256v1 -genkey -noout -out $K", "ssh-keygen -y -f $K",
     false},
    {"ppk v3 ed25519", "puttygen -q -t ed25519 -o $K --new-passphrase /dev/null",
     "puttygen -q $K -O public-openssh -o /dev/stdout", false},
    {"ppk v3 rsa encrypted",
     "printf %s \"$P\" > $K.pass; puttygen -q -t rsa -b 2048 -o $K --new-passphrase $K.pass",
     "puttygen -q $K --old-passphrase $K.pass -O public-openssh -o /dev/stdout", true},
    {"ppk v3 ecdsa encrypted",
     "printf %s \"$P\" > $K.pass; puttygen -q -t ecdsa -b 256 -o $K --new-passphrase $K.pass",
     "puttygen -q $K --old-passphrase $K.pass -O public-openssh -o /dev/stdout", true},
    {"ppk v2 ed25519 encrypted",
     "printf %s \"$P\" > $K.pass; puttygen -q -t ed25519 --ppk-param version=2 -o $K "
     "--new-passphrase $K.pass",
     "puttygen -q $K --old-passphrase $K.pass -O public-openssh -o /dev/stdout", true},
    {"ppk v2 rsa",
     "puttygen -q -t rsa -b 2048 --ppk-param version=2 -o $K --new-passphrase /dev/null",
     "puttygen -q $K -O public-openssh -o /dev/stdout", false},
};

TEST_F(Auth, EveryKeyFormatLogsIn) {
  // Spaces and quotes in the passphrase show that it reaches the tools and the login unchanged.
  const std::string passphrase = "pass phrase 'with' quotes";
  int n = 0;
  for (const KeyCase& k : kKeyCases) {
    SCOPED_TRACE(k.name);
    // A new file for each case, since ssh-keygen asks before it overwrites an existing key.
    std::string path = (scratch_dir() / ("fmt-key-" + std::to_string(++n))).string();
    // Must be set before sh() runs, because the child shells inherit both variables.
    setenv("K", path.c_str(), 1);
    setenv("P", passphrase.c_str(), 1);
    // Quoting passes the whole script as one argument to the inner shell, which is the one that
    // expands $K and $P.
    sh("sh -c " + shell_quote(k.make) + " 2>&1");
    std::string pub = sh("sh -c " + shell_quote(k.public_of));
    { std::ofstream(path + ".pub-for-server") << pub; }
    // The temporary stream above is closed by the end of its statement, so the public key is
    // completely on disk when it is authorised.
    authorize(sshd().user_key, path + ".pub-for-server");
    // Stays unset for a plain key, so that login runs with no passphrase at all.
    std::optional<std::string> secret;
    if (k.encrypted) secret = passphrase;
    ServerProfile p = cat.add(sshd().user_key, AuthMethod::Key, std::nullopt, path, secret);
    auto r = connect(p);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    if (k.encrypted) {
      // Without its passphrase the key does not load.
      ServerProfile bare = cat.add(sshd().user_key, AuthMethod::Key, std::nullopt, path);
      // The reason inside the parentheses differs between key formats, so only the fixed start and
      // the closing advice are compared.
      std::string err = error_of(bare);
      EXPECT_THAT(err, StartsWith("Could not load private key (Key error: "));
      EXPECT_THAT(err, HasSubstr("). If the key is encrypted, set its passphrase."));
      ServerProfile wrong =
          cat.add(sshd().user_key, AuthMethod::Key, std::nullopt, path, std::string("wrong"));
      // A wrong passphrase must also stop at loading the key, not show up as a refusal by the
      // server.
      EXPECT_THAT(error_of(wrong), StartsWith("Could not load private key (Key error: "));
    }
  }
}

TEST_F(Auth, KeyFailures) {
  EXPECT_EQ(error_of(cat.add(sshd().user_key, AuthMethod::Key)), "No private key file configured");

  ServerProfile empty_path = cat.add(sshd().user_key, AuthMethod::Key);
  empty_path.key_path = "";
  EXPECT_THAT(error_of(empty_path), StartsWith("Could not load private key ("));

  // For a missing file the system's own error text stands in the parentheses, without the "Key
  // error" prefix that a key failing to parse gets.
  std::string missing = (scratch_dir() / "no-such-key").string();
  EXPECT_EQ(error_of(cat.add(sshd().user_key, AuthMethod::Key, std::nullopt, missing)),
            "Could not load private key (No such file or directory). If the key is encrypted, "
            "set its passphrase.");

  // This key loads, but it was never authorised. The short text therefore belongs to the server's
  // refusal and carries no advice about passphrases.
  std::string unauthorised = (scratch_dir() / "unauthorised-key").string();
  sh("ssh-keygen -q -t ed25519 -N '' -f '" + unauthorised + "'");
  EXPECT_EQ(error_of(cat.add(sshd().user_key, AuthMethod::Key, std::nullopt, unauthorised)),
            "Authentication failed");

  // libssh 0.10 crashes on these ciphers: refused before it sees the key.
  for (const char* cipher : {"aes256-gcm@openssh.com", "chacha20-poly1305@openssh.com"}) {
    std::string path = (scratch_dir() / (std::string("aead-") + cipher)).string();
    // The passphrase given below is the right one, so the cipher is the only thing that can cause
    // the error.
    sh("ssh-keygen -q -t ed25519 -N secret -Z " + std::string(cipher) + " -f '" + path + "'");
    ServerProfile p =
        cat.add(sshd().user_key, AuthMethod::Key, std::nullopt, path, std::string("secret"));
    // The text names the cipher and the command that converts the key, so it is compared in full.
    EXPECT_EQ(error_of(p), "Could not load private key (Key error: keys encrypted with " +
                               std::string(cipher) +
                               " are not supported; re-encrypt the key with `ssh-keygen -p -Z "
                               "aes256-ctr -f FILE`). If the key is encrypted, set its "
                               "passphrase.");
  }
}

TEST_F(Auth, KeyPathBelowHome) {
  std::string home = (scratch_dir() / "home-for-keys").string();
  sh("mkdir -p '" + home + "/.ssh' && ssh-keygen -q -t ed25519 -N '' -f '" + home +
     "/.ssh/id_test'");
  authorize(sshd().user_key, home + "/.ssh/id_test.pub");
  // The profile is built while HOME still has its usual value. The login can find the key only if
  // "~" is resolved when connecting.
  ServerProfile p =
      cat.add(sshd().user_key, AuthMethod::Key, std::nullopt, std::string("~/.ssh/id_test"));
  const char* saved = std::getenv("HOME");
  // Copied at once, because the later setenv() may invalidate the pointer that getenv() returned.
  std::string saved_home = saved ? saved : "";
  setenv("HOME", home.c_str(), 1);
  auto r = connect(p);
  // HOME is changed only around the login, so later tests in this process do not see the temporary
  // one.
  setenv("HOME", saved_home.c_str(), 1);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
}

}  // namespace
}  // namespace qv::test

#pragma once
// What tests/fixtures/sshd.sh tells the tests, and a catalogue in a temporary folder whose
// secrets go to the private keyring of tests/fixtures/with-keyring.sh.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lib/fd.hpp"
#include "ssh/connect.hpp"
#include "ssh/ssh_state.hpp"
#include "store/server_store.hpp"

namespace qv::test {

struct SshdEnv {
  std::string host;
  uint16_t port = 0;
  uint16_t port2 = 0;
  std::string dir;
  std::string log;
  std::string authkeys;
  std::string hostkey_pub;
  std::string password;
  std::string user_pw, user_kbd, user_key, user_agent, user_sudo, user_nopw;
  std::string agent_sock, empty_agent_sock;
};
const SshdEnv& sshd();

// Runs a shell command here; its standard output. Fails the test on a non-zero status.
std::string sh(const std::string& command);
// `ssh-keygen -lf` of a public key file: the "SHA256:..." field.
std::string keygen_fingerprint(const std::string& pub_path);
// Appends the public key file to the user's authorized keys on the test server.
void authorize(const std::string& user, const std::string& pub_path);
// The whole file, empty when it cannot be read.
std::string read_file(const std::string& path);
// A fresh private folder for keys and catalogues; removed at exit.
std::filesystem::path scratch_dir();

// A free loopback port: `listening` keeps a socket that listens there but never accepts or
// speaks; else the port is left closed.
struct LocalPort {
  UniqueFd fd;
  uint16_t port = 0;
  explicit LocalPort(bool listening);
};

class Catalogue {
 public:
  Catalogue();
  ServerStore& store() { return *store_; }
  // A saved server on the test sshd; secrets go to the keyring.
  ServerProfile add(const std::string& user, AuthMethod method,
                    std::optional<std::string> password = std::nullopt,
                    std::optional<std::string> key_path = std::nullopt,
                    std::optional<std::string> passphrase = std::nullopt,
                    std::optional<std::string> sudo_password = std::nullopt, uint16_t port = 0);
  // Accepts the test server's host key for its host and port.
  void trust();

 private:
  std::unique_ptr<ServerStore> store_;
};

// Connects under a fresh id on a fresh SshState; fails the test on error.
struct Connected {
  std::shared_ptr<SshState> state = std::make_shared<SshState>();
  std::string id = "conn-1";
  ConnectInfo info;
  std::shared_ptr<SshConnection> conn;
};
Connected connect_or_fail(Catalogue& cat, const ServerProfile& p, LoopSettings settings = {});

// A fresh ed25519 key authorised for the user; its path.
std::string new_key(const std::string& user);
// A key-login profile with a fresh ed25519 key authorised for the user.
ServerProfile key_profile(Catalogue& cat, const std::string& user);

}  // namespace qv::test

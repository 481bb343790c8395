// Server secrets in a real gnome-keyring: the item attributes, the three-way rule of a save, the
// removal on delete, and that no secret reaches the catalogue file or an answer.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "commands/register.hpp"
#include "keyring_support.hpp"
#include "lib/random.hpp"
#include "store/catalogue_files.hpp"
#include "store/secrets.hpp"
#include "store/server_store.hpp"
#include "store_test_support.hpp"

namespace qv {
namespace {

using nlohmann::json;
using test::items_for;

std::optional<std::string> stored(const std::string& id, SecretKind kind) {
  auto r = secret_get(id, kind);
  EXPECT_TRUE(r);
  return r ? *r : std::nullopt;
}

class KeyringCatalogue : public testing::Test {
 protected:
  KeyringCatalogue() {
    register_store_commands(table_);
    states_.register_store(
        std::make_shared<ServerStore>(dir_.path(), std::vector<ServerProfile>{}, KnownHosts{}));
  }
  Result<json> call(const std::string& name, json args) {
    Inputs in(name, std::move(args), states_, nullptr, nullptr);
    return table_.find(name)->body(in);
  }
  json save(json input) {
    auto r = call("servers_save", {{"input", std::move(input)}});
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : json();
  }
  std::string servers_file() { return test::read_file(dir_ / "servers.json"); }
  ServerStore& store() { return *states_.store(); }

  test::TempDir dir_;
  CommandTable table_;
  StateRegistry states_;
};

json base_input() {
  return json{{"name", "db"},       {"host", "db.example"}, {"port", 22},
              {"username", "root"}, {"authMethod", "key"},  {"keyPath", "~/.ssh/id"}};
}

TEST_F(KeyringCatalogue, SaveStoresEachSecretAsOneItemWithTheThreeAttributes) {
  const std::string password = "  pässwörd with spaces\t";
  const std::string passphrase = "key-phrase-7Hq";
  const std::string sudo = "sudo-secret-Zx9";
  json in = base_input();
  in["password"] = password;
  in["passphrase"] = passphrase;
  in["sudoPassword"] = sudo;
  json saved = save(in);
  std::string id = saved["id"];
  EXPECT_TRUE(saved["hasPassword"]);
  EXPECT_TRUE(saved["hasPassphrase"]);
  EXPECT_TRUE(saved["hasSudoPassword"]);

  struct Expect {
    SecretKind kind;
    const char* kind_text;
    std::string secret;
  };
  for (const Expect& e : {Expect{SecretKind::Password, "password", password},
                          Expect{SecretKind::Passphrase, "passphrase", passphrase},
                          Expect{SecretKind::Sudo, "sudo", sudo}}) {
    auto items = items_for(id + ":" + e.kind_text);
    ASSERT_EQ(items.size(), 1u) << e.kind_text;
    EXPECT_EQ(items[0].secret, e.secret) << "stored unchanged, no trimming";
    EXPECT_EQ(items[0].attributes.at("service"), "com.brendle.quorvane");
    EXPECT_EQ(items[0].attributes.at("username"), id + ":" + e.kind_text);
    EXPECT_EQ(items[0].attributes.at("target"), "default");
    EXPECT_EQ(stored(id, e.kind), e.secret);
  }

  // No secret in the file or in any answer.
  for (const std::string& secret : {password, passphrase, sudo}) {
    EXPECT_EQ(servers_file().find(secret), std::string::npos);
    EXPECT_EQ(saved.dump().find(secret), std::string::npos);
    EXPECT_EQ(call("servers_list", json::object())->dump().find(secret), std::string::npos);
  }
  EXPECT_EQ(servers_file().find("pässwörd"), std::string::npos);
}

TEST_F(KeyringCatalogue, EmptyRemovesAbsentKeepsOtherTextReplaces) {
  json in = base_input();
  in["password"] = "first-pw";
  in["passphrase"] = "first-phrase";
  std::string id = save(in)["id"];

  json again = base_input();
  again["id"] = id;
  again["password"] = "";              // remove
  again["passphrase"] = nullptr;       // keep
  again["sudoPassword"] = "new-sudo";  // store
  json saved = save(again);
  EXPECT_FALSE(saved["hasPassword"]);
  EXPECT_TRUE(saved["hasPassphrase"]);
  EXPECT_TRUE(saved["hasSudoPassword"]);
  EXPECT_TRUE(items_for(id + ":password").empty());
  EXPECT_EQ(stored(id, SecretKind::Passphrase), "first-phrase");
  EXPECT_EQ(stored(id, SecretKind::Sudo), "new-sudo");

  // Replacing keeps one item per server and kind.
  json replace = base_input();
  replace["id"] = id;
  replace["sudoPassword"] = "newer-sudo";
  save(replace);
  auto items = items_for(id + ":sudo");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, "newer-sudo");

  auto on_disk = load_servers_file(dir_ / "servers.json");
  ASSERT_TRUE(on_disk);
  ASSERT_EQ(on_disk->size(), 1u);
  EXPECT_FALSE((*on_disk)[0].has_password);
  EXPECT_TRUE((*on_disk)[0].has_passphrase);
  EXPECT_TRUE((*on_disk)[0].has_sudo_password);
}

TEST_F(KeyringCatalogue, FlagsFollowTheSaveNotWhatIsInTheStore) {
  // An empty password for a server that has none succeeds and leaves the flag false.
  json in = base_input();
  in["password"] = "";
  json saved = save(in);
  std::string id = saved["id"];
  EXPECT_FALSE(saved["hasPassword"]);

  // An item put there by someone else does not set a flag when the save leaves that kind out...
  test::plant_item(id + ":sudo", "planted");
  json again = base_input();
  again["id"] = id;
  EXPECT_FALSE(save(again)["hasSudoPassword"]);
  // ...but it is what a read finds (matched by the three attributes alone).
  EXPECT_EQ(stored(id, SecretKind::Sudo), "planted");

  // A flag set by a save stays when the item has gone behind the catalogue's back.
  json with_sudo = base_input();
  with_sudo["id"] = id;
  with_sudo["sudoPassword"] = "s";
  ASSERT_TRUE(save(with_sudo)["hasSudoPassword"]);
  ASSERT_TRUE(delete_secret(id, SecretKind::Sudo));
  EXPECT_FALSE(stored(id, SecretKind::Sudo));
  EXPECT_TRUE(save(again)["hasSudoPassword"]);
}

TEST_F(KeyringCatalogue, DeleteRemovesTheProfileAndAllThreeSecrets) {
  json in = base_input();
  in["password"] = "p";
  in["passphrase"] = "q";
  in["sudoPassword"] = "r";
  std::string id = save(in)["id"];
  std::string other = save(base_input())["id"];
  ASSERT_TRUE(store().trust_host("db.example", 22, "SHA256:kept"));

  auto r = call("servers_delete", {{"id", id}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, json(nullptr));
  for (const char* kind : {"password", "passphrase", "sudo"})
    EXPECT_TRUE(items_for(id + ":" + kind).empty()) << kind;
  auto on_disk = load_servers_file(dir_ / "servers.json");
  ASSERT_TRUE(on_disk);
  ASSERT_EQ(on_disk->size(), 1u);
  EXPECT_EQ((*on_disk)[0].id, other);
  // Accepted host keys stay.
  EXPECT_EQ(store().known_fingerprint("db.example", 22), "SHA256:kept");
}

TEST_F(KeyringCatalogue, DeletingAnUnknownIdRewritesTheFileAndStillRemovesItsSecrets) {
  save(base_input());
  std::string before = servers_file();
  std::filesystem::remove(dir_ / "servers.json");
  test::plant_item("ghost:password", "x");
  test::plant_item("ghost:sudo", "y");
  auto r = call("servers_delete", {{"id", "ghost"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(servers_file(), before);
  EXPECT_TRUE(items_for("ghost:password").empty());
  EXPECT_TRUE(items_for("ghost:sudo").empty());
}

TEST_F(KeyringCatalogue, DeleteWhoseFileWriteFailsKeepsTheSecrets) {
  json in = base_input();
  in["password"] = "keep-me";
  std::string id = save(in)["id"];
  std::filesystem::create_directories(dir_ / "servers.json.tmp" / "x");
  auto r = call("servers_delete", {{"id", id}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "I/O error: Is a directory");
  EXPECT_TRUE(store().list_servers().empty());
  EXPECT_EQ(stored(id, SecretKind::Password), "keep-me");
}

TEST_F(KeyringCatalogue, SecretsReadFromWorkerThreadsWhileTheMainThreadSaves) {
  json in = base_input();
  in["password"] = "threaded";
  std::string id = save(in)["id"];
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        auto r = secret_get(id, SecretKind::Password);
        if (!r || *r != std::optional<std::string>("threaded")) ++wrong;
      }
    });
  for (int i = 0; i < 20; ++i) {
    json other = base_input();
    other["sudoPassword"] = "s" + std::to_string(i);
    save(other);
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong, 0);
}

// The state letter of process `pid` (S, R, T when stopped...), or 0 when it is gone.
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Polls `done` until it holds; false if it never does within a minute, far past any load.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// True while a message waits unread on one of the daemon's sockets: a call reached it.
bool daemon_has_unread_message(pid_t daemon) {
  std::string cmd = "ss -xpH | awk -v p='pid=" + std::to_string(daemon) +
                    ",' 'index($0, p) && $3 > 0 { f = 1 } END { exit !f }'";
  return std::system(cmd.c_str()) == 0;
}

// The daemon stops answering mid-save (SIGSTOP): the list stays readable while the save waits,
// since no lock is held across the D-Bus call, and the save fails with the store's text once
// D-Bus gives up on the call (its default timeout, 25 s); nothing is saved.
TEST_F(KeyringCatalogue, AStoppedDaemonFailsTheSaveAfterTheTimeoutAndBlocksNoReader) {
  const char* pid_text = std::getenv("QV_KEYRING_PID");
  ASSERT_TRUE(pid_text) << "run through tests/fixtures/with-keyring.sh";
  const pid_t daemon = static_cast<pid_t>(std::stol(pid_text));
  json first = base_input();
  first["password"] = "before";
  std::string kept = save(first)["id"];

  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  // Stopped for certain before it is relied on: SIGSTOP takes effect when the daemon is next
  // scheduled, which a loaded machine may delay.
  ASSERT_TRUE(eventually([&] { return process_state(daemon) == 'T'; }));
  json in = base_input();
  in["name"] = "stalled";
  in["password"] = "never-stored";
  auto t0 = std::chrono::steady_clock::now();
  std::future<Result<json>> pending = std::async(std::launch::async, [&] {
    return call("servers_save", {{"input", in}});
  });
  // The list is read once the save waits inside its D-Bus call, and must come back while the
  // save still waits there.
  bool reached = eventually([&] { return daemon_has_unread_message(daemon); });
  auto listed = call("servers_list", json::object());
  bool still_waiting = pending.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  Result<json> saved = pending.get();
  auto took = std::chrono::steady_clock::now() - t0;
  ::kill(daemon, SIGCONT);

  EXPECT_TRUE(reached) << "the save never reached the daemon";
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_TRUE(still_waiting) << "the list waited for the stalled save";
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display().rfind("Keychain error: ", 0), 0u) << saved.error().display();
  // Failed by D-Bus's timeout, not at once (the time it takes can only grow with load).
  EXPECT_GE(took, std::chrono::seconds(20));
  EXPECT_EQ(store().list_servers().size(), 1u);
  EXPECT_EQ(stored(kept, SecretKind::Password), "before");
}

TEST(SecretNames, UsernameAttributeIsIdColonKind) {
  EXPECT_EQ(secret_username("abc", SecretKind::Sudo), "abc:sudo");
  EXPECT_EQ(secret_username("a:b", SecretKind::Password), "a:b:password");
  EXPECT_EQ(secret_username("abc", SecretKind::Passphrase), "abc:passphrase");
}

}  // namespace
}  // namespace qv

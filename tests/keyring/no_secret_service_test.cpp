// The catalogue on a D-Bus session with no Secret Service: saves that need the store fail with a
// "Keychain error: " text and change nothing; everything else goes on.
#include <gtest/gtest.h>

#include "commands/register.hpp"
#include "store/catalogue_files.hpp"
#include "store/secrets.hpp"
#include "store/server_store.hpp"
#include "store_test_support.hpp"

namespace qv {
namespace {

using nlohmann::json;

// Each test gets an empty store over its own temporary directory and drives it through the command
// bodies, so the results and error texts checked are those a command hands back.
class NoSecretService : public testing::Test {
 protected:
  NoSecretService() {
    register_store_commands(table_);
    states_.register_store(
        std::make_shared<ServerStore>(dir_.path(), std::vector<ServerProfile>{}, KnownHosts{}));
  }
  // Runs the body on the calling thread, so the outcome is complete on return. The name must be
  // one that register_store_commands added, because the lookup is dereferenced unchecked.
  Result<json> call(const std::string& name, json args) {
    Inputs in(name, std::move(args), states_, nullptr, nullptr);
    return table_.find(name)->body(in);
  }
  std::string servers_file() { return test::read_file(dir_ / "servers.json"); }

  // Declared first and so destroyed last: the directory outlives the registry that holds the
  // store.
  test::TempDir dir_;
  CommandTable table_;
  StateRegistry states_;
};

// Carries neither an id nor a secret; the tests add the keys that make a save an update or send it
// to the keyring.
json base_input() {
  return json{{"name", "db"},
              {"host", "db.example"},
              {"port", 22},
              {"username", "root"},
              {"authMethod", "password"}};
}

TEST_F(NoSecretService, SavesWithoutSecretTextsSucceed) {
  auto plain = call("servers_save", {{"input", base_input()}});
  ASSERT_TRUE(plain) << plain.error().display();
  json cleared = base_input();
  // An empty string and a null both mean there is no secret text to store, so neither makes the
  // save depend on the keyring.
  cleared["password"] = "";
  cleared["sudoPassword"] = nullptr;
  auto r = call("servers_save", {{"input", cleared}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE((*r)["hasPassword"]);
  auto on_disk = load_servers_file(dir_ / "servers.json");
  ASSERT_TRUE(on_disk);
  // Neither input has an id, so the second save adds a server although its name and host equal the
  // first one's.
  EXPECT_EQ(on_disk->size(), 2u);
}

TEST_F(NoSecretService, SavingASecretFailsAndLeavesTheCatalogueAsItWas) {
  auto first = call("servers_save", {{"input", base_input()}});
  ASSERT_TRUE(first);
  std::string id = (*first)["id"];
  // Memory and disk are captured separately, since a failed save has to leave both untouched.
  std::string file_before = servers_file();
  auto list_before = states_.store()->list_servers();

  json fresh = base_input();
  fresh["password"] = "new-password";
  json change = base_input();
  change["id"] = id;
  change["host"] = "changed.example";
  change["sudoPassword"] = "sudo";
  json ordered = base_input();
  ordered["id"] = id;
  ordered["password"] = "";  // applied (removal ignored), then the next kind fails
  ordered["passphrase"] = "phrase";
  // The three inputs would add a server, change the host of the saved one, and fail at a later
  // secret after an earlier one went through. The snapshots are compared after each, so a leftover
  // from one failure is caught before the next.
  for (const json& in : {fresh, change, ordered}) {
    auto r = call("servers_save", {{"input", in}});
    ASSERT_FALSE(r) << in.dump();
    EXPECT_TRUE(r.error().display().starts_with("Keychain error: ")) << r.error().display();
    // The prefix alone is 16 characters; the text must be longer, so that it also carries a cause.
    EXPECT_GT(r.error().display().size(), std::string("Keychain error: ").size());
    EXPECT_EQ(states_.store()->list_servers(), list_before);
    EXPECT_EQ(servers_file(), file_before);
    EXPECT_EQ(servers_file().find("new-password"), std::string::npos);
  }
}

TEST_F(NoSecretService, DeletingAServerSucceedsAndReadsFindNothing) {
  auto saved = call("servers_save", {{"input", base_input()}});
  ASSERT_TRUE(saved);
  std::string id = (*saved)["id"];
  auto r = call("servers_delete", {{"id", id}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(states_.store()->list_servers().empty());
  EXPECT_EQ(servers_file(), "[]");

  auto read = secret_get(id, SecretKind::Password);
  ASSERT_TRUE(read);
  // Two layers: the call itself succeeds, and the optional inside is empty. A read without a
  // keyring looks like a secret that was never saved, while the direct delete below reports the
  // error.
  EXPECT_FALSE(*read);
  Status removed = delete_secret(id, SecretKind::Sudo);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().display().starts_with("Keychain error: "));
}

}  // namespace
}  // namespace qv

// The catalogue commands as the dispatcher runs them: argument checks come before any change.
#include <gtest/gtest.h>

#include "commands/register.hpp"
#include "store/catalogue_files.hpp"
#include "store/server_store.hpp"
#include "store_test_support.hpp"

namespace qv {
namespace {

using nlohmann::json;

// Runs command bodies directly on the test's thread, against a real store in a temporary
// directory. Where the dispatcher would run a command is just compared, not acted on.
class StoreCommands : public testing::Test {
 protected:
  StoreCommands() {
    register_store_commands(table_);
    states_.register_store(
        std::make_shared<ServerStore>(dir_.path(), std::vector<ServerProfile>{}, KnownHosts{}));
  }
  Result<json> call(const std::string& name, json args) {
    const CommandTable::Entry* entry = table_.find(name);
    EXPECT_TRUE(entry) << name;
    // Changes run off the main thread, one at a time in call order: the secret store may keep
    // them waiting, and the window must not wait with them.
    const bool change =
        name == "servers_save" || name == "servers_delete" || name == "servers_reorder";
    // host_trust belongs to the Main group although it writes a file too.
    EXPECT_EQ(entry->run_on, change ? RunOn::InOrder : RunOn::Main) << name;
    Inputs in(name, std::move(args), states_, nullptr, nullptr);
    return entry->body(in);
  }
  // The marker keeps a missing file apart from an empty one, so a before and after comparison also
  // notices a file that was newly created.
  std::string file_text(const char* name) {
    auto p = dir_ / name;
    return std::filesystem::exists(p) ? test::read_file(p) : "<none>";
  }

  // Declared first and so destroyed last, after the registry that holds the store working in it.
  test::TempDir dir_;
  CommandTable table_;
  StateRegistry states_;
};

// These are the required fields alone. Without an id, a save creates a new profile, so saving this
// input twice gives two entries.
json good_input() {
  return json{{"name", "web"},
              {"host", "h.example"},
              {"port", 22},
              {"username", "root"},
              {"authMethod", "agent"}};
}

TEST_F(StoreCommands, SaveThenListRoundTrip) {
  json in = good_input();
  in["group"] = "prod";
  // A key the command does not know is ignored, and an explicit null counts the same as leaving
  // the field out.
  in["unknownKey"] = {1, 2};
  in["keyPath"] = nullptr;
  auto saved = call("servers_save", {{"input", in}});
  ASSERT_TRUE(saved) << saved.error().display();
  std::string id = (*saved)["id"];
  // Optional fields that were not sent are answered as null and are not left out. The three flags
  // are false because the input carried no secrets.
  EXPECT_EQ(*saved, (json{{"id", id},
                          {"name", "web"},
                          {"host", "h.example"},
                          {"port", 22},
                          {"username", "root"},
                          {"authMethod", "agent"},
                          {"keyPath", nullptr},
                          {"color", nullptr},
                          {"group", "prod"},
                          {"hasPassword", false},
                          {"hasPassphrase", false},
                          {"hasSudoPassword", false}}));
  auto list = call("servers_list", json::object());
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, json::array({*saved}));

  // The command receives a server id, not an address. It takes host and port from the saved
  // profile, which gives the key "h.example:22".
  ASSERT_TRUE(call("host_trust", {{"serverId", id}, {"fingerprint", "SHA256:abc"}}));
  EXPECT_EQ(file_text("known_hosts.json"), "{\n  \"h.example:22\": \"SHA256:abc\"\n}");

  auto second = call("servers_save", {{"input", good_input()}});
  ASSERT_TRUE(second);
  // The list names one of the two profiles. That one moves to the front, and the profile not named
  // stays in the catalogue behind it.
  auto reordered = call("servers_reorder", {{"ids", {(*second)["id"]}}});
  ASSERT_TRUE(reordered);
  EXPECT_EQ(*reordered, json(nullptr));
  EXPECT_EQ(*call("servers_list", json::object()), json::array({*second, *saved}));
}

TEST_F(StoreCommands, BadArgumentsAreRejectedBeforeAnythingChanges) {
  // One profile and one trusted host are stored first, so both files exist and a change to either
  // would be seen.
  ASSERT_TRUE(call("servers_save", {{"input", good_input()}}));
  ASSERT_TRUE(states_.store().get()->trust_host("h.example", 22, "SHA256:old"));
  // Starts from a fresh valid input each time and spoils a single key, so a rejection can only be
  // due to that key. The next helper does the same by removing one.
  auto with = [](const char* key, json value) {
    json in = good_input();
    in[key] = std::move(value);
    return json{{"input", in}};
  };
  auto without = [](const char* key) {
    json in = good_input();
    in.erase(key);
    return json{{"input", in}};
  };
  struct Case {
    const char* command;
    json args;
    const char* names;  // what the rejection must name
  };
  // The port rows go one past each end of the range, 65536 and -1, then try a text and a fraction.
  // An array is refused as input even when its values look right by position. In the list "a", 1
  // the first id is valid, so checking the first element alone would not be enough.
  const Case cases[] = {
      {"servers_save", json::object(), "`input`"},
      {"servers_save", {{"input", "text"}}, "`input`"},
      {"servers_save", {{"input", json::array({"id", "n", "h", 22, "u", "agent"})}}, "`input`"},
      {"servers_save", with("port", 65536), "port"},
      {"servers_save", with("port", -1), "port"},
      {"servers_save", with("port", "22"), "port"},
      {"servers_save", with("port", 22.5), "port"},
      {"servers_save", without("host"), "missing field `host`"},
      {"servers_save", with("host", nullptr), "host"},
      {"servers_save", with("host", 7), "host"},
      {"servers_save", without("name"), "missing field `name`"},
      {"servers_save", with("authMethod", "Password"), "authMethod"},
      {"servers_save", with("password", 1234), "password"},
      {"servers_save", with("sudoPassword", false), "sudoPassword"},
      {"servers_save", with("keyPath", json::object()), "keyPath"},
      {"servers_save", with("id", 5), "id"},
      {"servers_delete", json::object(), "`id`"},
      {"servers_delete", {{"id", 5}}, "`id`"},
      {"servers_reorder", {{"ids", "a"}}, "`ids`"},
      {"servers_reorder", {{"ids", {"a", 1}}}, "`ids`"},
      {"host_trust", {{"serverId", "x"}}, "`fingerprint`"},
      {"host_trust", {{"fingerprint", "SHA256:x"}}, "`serverId`"},
  };
  // The state is recorded after the two preparing changes and compared after each row, so a
  // partial change is blamed on the row that made it.
  std::string servers_before = file_text("servers.json");
  std::string hosts_before = file_text("known_hosts.json");
  auto list_before = states_.store()->list_servers();
  for (const Case& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r) << c.command << " " << c.args.dump();
    std::string text = r.error().display();
    // The text has to start with the command's name and, below, name the faulty argument or field.
    EXPECT_TRUE(text.starts_with(std::string("Command ") + c.command)) << text;
    EXPECT_NE(text.find(c.names), std::string::npos) << text;
    EXPECT_EQ(states_.store()->list_servers(), list_before) << text;
    EXPECT_EQ(file_text("servers.json"), servers_before) << text;
    EXPECT_EQ(file_text("known_hosts.json"), hosts_before) << text;
  }
}

TEST_F(StoreCommands, HostTrustForAnUnknownServerWritesNothing) {
  auto r = call("host_trust", {{"serverId", "nope"}, {"fingerprint", "SHA256:x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Server not found");
  // The lookup of the server fails before anything is stored, so the file is not even created.
  EXPECT_EQ(file_text("known_hosts.json"), "<none>");
}

// The inputs are built by hand because the fixture's helper passes a registry that already holds a
// store. The command has to return an error that mentions the store.
TEST_F(StoreCommands, WithoutARegisteredStoreTheCommandsFail) {
  CommandTable table;
  register_store_commands(table);
  StateRegistry empty;
  Inputs in("servers_list", json::object(), empty, nullptr, nullptr);
  auto r = table.find("servers_list")->body(in);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("store"), std::string::npos);
}

}  // namespace
}  // namespace qv

// The exact text the catalogue files are written in, and the compact form of command answers.
#include <gtest/gtest.h>

#include "store/catalogue_files.hpp"
#include "store/catalogue_json.hpp"
#include "store_test_support.hpp"

namespace qv {
namespace {

// keyPath is unset while color is set to an empty text, so the expected outputs show the two
// apart: null for the one, "" for the other. The passphrase flag is false between two true ones,
// so swapping it with either neighbour changes the text.
ServerProfile web() {
  return ServerProfile{"6f1c2a7e-0d1b-4c55-9a3e-2b7f0e6d9c11",
                       "web",
                       "10.0.0.5",
                       2222,
                       "deploy",
                       AuthMethod::Key,
                       std::nullopt,
                       "",
                       "prod",
                       true,
                       false,
                       true};
}

// An empty list gets neither line breaks nor indentation, and no newline follows the closing
// bracket.
TEST(ServersFileText, EmptyListIsTwoCharacters) {
  auto text = servers_file_text({});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "[]");
}

// The sixteen lines are the two brackets, the two braces and twelve members. An unset optional is
// still written, as null, so the number of lines does not depend on which values are present. The
// last line ends without a newline.
TEST(ServersFileText, OneProfileIsSixteenLinesInRecordOrder) {
  auto text = servers_file_text({web()});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[\n"
            "  {\n"
            "    \"id\": \"6f1c2a7e-0d1b-4c55-9a3e-2b7f0e6d9c11\",\n"
            "    \"name\": \"web\",\n"
            "    \"host\": \"10.0.0.5\",\n"
            "    \"port\": 2222,\n"
            "    \"username\": \"deploy\",\n"
            "    \"authMethod\": \"key\",\n"
            "    \"keyPath\": null,\n"
            "    \"color\": \"\",\n"
            "    \"group\": \"prod\",\n"
            "    \"hasPassword\": true,\n"
            "    \"hasPassphrase\": false,\n"
            "    \"hasSudoPassword\": true\n"
            "  }\n"
            "]");
}

TEST(ServersFileText, SeveralProfilesWithEscapesAndNonAscii) {
  ServerProfile odd{"i",          "quote\" back\\ tab\t nl\n bell\x07 del\x7f é 日本 /",
                    "h",          0,
                    "u",          AuthMethod::Agent,
                    "~/k",        std::nullopt,
                    std::nullopt, false,
                    false,        false};
  // Together with port 0 above, 65535 covers both ends of the 16-bit port range. The method is
  // Password while hasPassword stays false: the flag is written as stored and is not derived from
  // the method.
  ServerProfile pw{"j",          "n",       "h2",         65535, "root", AuthMethod::Password,
                   std::nullopt, "#00ff00", std::nullopt, false, false,  false};
  auto text = servers_file_text({odd, pw});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[\n"
            "  {\n"
            "    \"id\": \"i\",\n"
            "    \"name\": \"quote\\\" back\\\\ tab\\t nl\\n bell\\u0007 del\x7f é 日本 /\",\n"
            "    \"host\": \"h\",\n"
            "    \"port\": 0,\n"
            "    \"username\": \"u\",\n"
            "    \"authMethod\": \"agent\",\n"
            "    \"keyPath\": \"~/k\",\n"
            "    \"color\": null,\n"
            "    \"group\": null,\n"
            "    \"hasPassword\": false,\n"
            "    \"hasPassphrase\": false,\n"
            "    \"hasSudoPassword\": false\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"j\",\n"
            "    \"name\": \"n\",\n"
            "    \"host\": \"h2\",\n"
            "    \"port\": 65535,\n"
            "    \"username\": \"root\",\n"
            "    \"authMethod\": \"password\",\n"
            "    \"keyPath\": null,\n"
            "    \"color\": \"#00ff00\",\n"
            "    \"group\": null,\n"
            "    \"hasPassword\": false,\n"
            "    \"hasPassphrase\": false,\n"
            "    \"hasSudoPassword\": false\n"
            "  }\n"
            "]");
  // What is written reads back as the same list.
  auto back = parse_servers_file(*text);
  // The assertion ends the test before the dereference below, and the error is evaluated only when
  // parsing failed.
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, (std::vector<ServerProfile>{odd, pw}));
}

TEST(ServersFileText, TextThatIsNotUtf8IsAJsonError) {
  ServerProfile bad = web();
  // The byte 0xff cannot occur in UTF-8. The writer has to hand back an error of kind Json,
  // neither throwing nor putting a replacement character into the name.
  bad.name = "\xff";
  auto text = servers_file_text({bad});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), AppError::Kind::Json);
}

TEST(KnownHostsFileText, EmptyAndOneEntry) {
  auto empty = known_hosts_file_text({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "{}");
  // The key is host, colon and port. An IPv6 host gets no brackets, so ::1 on port 22 becomes
  // "::1:22", and only the last colon separates the port. Plus and slash in the fingerprint are
  // not escaped.
  auto one = known_hosts_file_text({{"::1:22", "SHA256:abc+/x"}});
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, "{\n  \"::1:22\": \"SHA256:abc+/x\"\n}");
}

// The checks look at the two ends, one indented entry and the map that is read back. They do not
// pin the order in which the entries are written.
TEST(KnownHostsFileText, SeveralEntriesReadBackAsTheSameMap) {
  KnownHosts hosts{{"a:22", "SHA256:1"}, {"b:2222", "SHA256:2"}, {"c:1", "SHA256:3"}};
  auto text = known_hosts_file_text(hosts);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->front(), '{');
  EXPECT_EQ(text->back(), '}');
  EXPECT_NE(text->find("\n  \"b:2222\": \"SHA256:2\""), std::string::npos);
  auto back = parse_known_hosts_file(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, hosts);
}

// The raw string pieces join without a gap, so the expected answer is a single line with no space
// after colons or commas.
TEST(SerializeServerProfile, CompactWithKeysInRecordOrder) {
  auto text = serialize_server_profile(web());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"id":"6f1c2a7e-0d1b-4c55-9a3e-2b7f0e6d9c11","name":"web","host":"10.0.0.5",)"
            R"("port":2222,"username":"deploy","authMethod":"key","keyPath":null,"color":"",)"
            R"("group":"prod","hasPassword":true,"hasPassphrase":false,"hasSudoPassword":true})");
  // The answer value carries the same members.
  EXPECT_EQ(server_profile_json(web()), Json::parse(*text));
}

TEST(CatalogueFiles, WritersStoreTheExactTextAndLeaveNoTemporaryFile) {
  test::TempDir dir;
  ASSERT_TRUE(write_servers_file(dir / "servers.json", {web()}));
  EXPECT_EQ(test::read_file(dir / "servers.json"), *servers_file_text({web()}));
  ASSERT_TRUE(write_known_hosts_file(dir / "known_hosts.json", {{"h:22", "SHA256:x"}}));
  EXPECT_EQ(test::read_file(dir / "known_hosts.json"), "{\n  \"h:22\": \"SHA256:x\"\n}");
  // The second save goes to the same path with a much shorter text. Reading exactly "[]" shows
  // that the old content is replaced as a whole and that no tail of it stays behind.
  ASSERT_TRUE(write_servers_file(dir / "servers.json", {}));
  EXPECT_EQ(test::read_file(dir / "servers.json"), "[]");
  // Once a save has succeeded, the name with .tmp added must be gone for both files.
  EXPECT_FALSE(std::filesystem::exists(dir / "servers.json.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir / "known_hosts.json.tmp"));
}

}  // namespace
}  // namespace qv

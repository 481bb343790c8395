// The strict readers of servers.json and known_hosts.json.
#include <gtest/gtest.h>

#include "store/catalogue_json.hpp"

namespace qv {
namespace {

// Sets every field, optional ones included. It must stay in step with `full_profile()`, which is
// the expected result of reading it.
const char* const kFullRecord = R"({
  "id": "a1", "name": "web", "host": "10.0.0.5", "port": 2222, "username": "deploy",
  "authMethod": "key", "keyPath": "~/.ssh/id_ed25519", "color": "#ff8800", "group": "prod",
  "hasPassword": false, "hasPassphrase": true, "hasSudoPassword": true
})";

// Values follow the member order of `ServerProfile`, so the three flags at the end are told apart
// by position alone.
ServerProfile full_profile() {
  return ServerProfile{
      "a1",      "web",  "10.0.0.5", 2222, "deploy", AuthMethod::Key, "~/.ssh/id_ed25519",
      "#ff8800", "prod", false,      true, true};
}

// What a record with just the six required values reads as: no optional texts and all flags false.
// Only the method and port vary between the cases.
ServerProfile minimal_profile(AuthMethod m = AuthMethod::Password, uint16_t port = 22) {
  return ServerProfile{"b2",         "db",         "db.example", port,  "root", m,
                       std::nullopt, std::nullopt, std::nullopt, false, false,  false};
}

// Pairs a file text with the exact list it must produce, order and repeats included.
struct AcceptedCase {
  const char* what;
  std::string text;
  std::vector<ServerProfile> expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the description in its output. That
// matters because the generated test names hold only a number.
void PrintTo(const AcceptedCase& c, std::ostream* os) {
  *os << c.what;
}

class ServersFileAccepts : public testing::TestWithParam<AcceptedCase> {};

// The assertion must come before the comparison, because the result holds no list to dereference
// when parsing failed.
TEST_P(ServersFileAccepts, ReadsTheProfiles) {
  auto r = parse_servers_file(GetParam().text);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, GetParam().expected);
}

// A repeated key is tolerated inside an unknown field, as in {"a":1,"a":2}, since that value is
// skipped. An array record is read by position: the six required values, then keyPath, color,
// group and the three flags. In the last case the empty color stays an empty text, whereas null
// reads as none. Test names use the index because descriptions contain spaces, which GoogleTest
// does not allow in names; inserting a case renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServersFileAccepts,
    testing::Values(
        AcceptedCase{"empty list", "[]", {}},
        AcceptedCase{"white space around the list", " \t\r\n[ ]\n\r\t ", {}},
        AcceptedCase{"every field", std::string("[") + kFullRecord + "]", {full_profile()}},
        AcceptedCase{"optional keys left out read as none and false",
                     R"([{"id":"b2","name":"db","host":"db.example","port":22,"username":"root",
                         "authMethod":"password"}])",
                     {minimal_profile()}},
        AcceptedCase{"optional texts null",
                     R"([{"id":"b2","name":"db","host":"db.example","port":22,"username":"root",
                         "authMethod":"password","keyPath":null,"color":null,"group":null}])",
                     {minimal_profile()}},
        AcceptedCase{"unknown keys of any type are skipped",
                     R"([{"x":{"deep":[1,{"a":1,"a":2}]},"id":"b2","name":"db","host":"db.example",
                         "port":22,"username":"root","authMethod":"password","extra":null}])",
                     {minimal_profile()}},
        AcceptedCase{"keys in any order",
                     R"([{"authMethod":"agent","username":"root","port":0,"host":"db.example",
                         "name":"db","id":"b2"}])",
                     {minimal_profile(AuthMethod::Agent, 0)}},
        AcceptedCase{"highest port",
                     R"([{"id":"b2","name":"db","host":"db.example","port":65535,
                         "username":"root","authMethod":"password"}])",
                     {minimal_profile(AuthMethod::Password, 65535)}},
        AcceptedCase{"authMethod as a unit-variant object",
                     R"([{"id":"b2","name":"db","host":"db.example","port":22,"username":"root",
                         "authMethod":{"key":null}}])",
                     {minimal_profile(AuthMethod::Key)}},
        AcceptedCase{"record as an array of the six required values",
                     R"([["b2","db","db.example",22,"root","password"]])",
                     {minimal_profile()}},
        AcceptedCase{"record as an array of all twelve values",
                     R"([["a1","web","10.0.0.5",2222,"deploy","key","~/.ssh/id_ed25519",
                          "#ff8800","prod",false,true,true]])",
                     {full_profile()}},
        AcceptedCase{"file order kept, same id twice kept",
                     std::string("[") + kFullRecord + "," + kFullRecord + "]",
                     {full_profile(), full_profile()}},
        AcceptedCase{
            "escapes and non-ASCII text",
            R"([{"id":"b2","name":"d\u00e9p\"\\\n","host":"db.example","port":22,
                         "username":"root","authMethod":"password","color":"","group":"日本"}])",
            {ServerProfile{"b2", "dép\"\\\n", "db.example", 22, "root", AuthMethod::Password,
                           std::nullopt, "", "日本", false, false, false}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A text that must be refused, with the message that has to be reported for it.
struct RejectedCase {
  const char* what;
  std::string text;
  // The whole message when `exact`, else a part of it.
  std::string message;
  // True where the complete wording is fixed, as for missing and duplicate fields; otherwise just
  // a key part, such as the field name, is looked for.
  bool exact;
};

// Needed separately from the accepted cases because the lookup goes by parameter type.
void PrintTo(const RejectedCase& c, std::ostream* os) {
  *os << c.what;
}

class ServersFileRejects : public testing::TestWithParam<RejectedCase> {};

// One bad record refuses the file as a whole: the caller gets an error and no partial list.
TEST_P(ServersFileRejects, RejectsTheWholeFileWithAJsonError) {
  auto r = parse_servers_file(GetParam().text);
  ASSERT_FALSE(r) << GetParam().what;
  EXPECT_EQ(r.error().kind(), AppError::Kind::Json);
  // Shown as the reader's message alone, with no prefix.
  EXPECT_EQ(r.error().display(), r.error().source_text());
  // Exception texts of the nlohmann JSON library start with this tag, which must not reach the
  // displayed message.
  EXPECT_FALSE(r.error().display().starts_with("[json.exception")) << r.error().display();
  if (GetParam().exact)
    EXPECT_EQ(r.error().display(), GetParam().message) << GetParam().what;
  else
    EXPECT_NE(r.error().display().find(GetParam().message), std::string::npos)
        << GetParam().what << ": " << r.error().display();
}

// Supplies four of the six required fields, leaving port and authMethod to the caller. The text is
// pasted in after a comma, so it must be non-empty and must not begin or end with one. Passing
// only "port":22 yields a record that lacks authMethod.
std::string record_with(const std::string& fields) {
  return R"([{"id":"b2","name":"db","host":"db.example","username":"root",)" + fields + "}]";
}

// The port cases mark the edges of 16 bits: 65536 is refused while 65535 is accepted above. 2e1
// equals 20 but is still refused, because the number must be written as a plain integer. Null is
// fine for optional texts but not for flags or required texts. Array records with 5 or 13 values
// fall just outside the accepted lengths of 6 and 12. In the last case several fields are missing,
// and the message names `name`, the first of them in field order.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServersFileRejects,
    testing::Values(
        RejectedCase{"empty file", "", "unexpected end of input", false},
        RejectedCase{"white space only", " \n\t\r ", "unexpected end of input", false},
        RejectedCase{"text after the list", "[] x", "expected end of input", false},
        RejectedCase{"second value after the list", "[][]", "expected end of input", false},
        RejectedCase{"an object at the top", "{}", "expected an array", false},
        RejectedCase{"host twice",
                     R"([{"id":"b2","name":"db","host":"a","host":"b","port":22,
                         "username":"root","authMethod":"password"}])",
                     "duplicate field `host`", true},
        RejectedCase{"a flag twice in the second record",
                     std::string("[") + kFullRecord + "," + R"({"id":"c","name":"n","host":"h",
                         "port":22,"username":"u","authMethod":"agent","hasPassword":true,
                         "hasPassword":false})" +
                         "]",
                     "duplicate field `hasPassword`", true},
        RejectedCase{"missing id",
                     R"([{"name":"db","host":"db.example","port":22,"username":"root",
                         "authMethod":"password"}])",
                     "missing field `id`", true},
        RejectedCase{"missing authMethod", record_with(R"("port":22)"),
                     "missing field `authMethod`", true},
        RejectedCase{"port 70000", record_with(R"("port":70000,"authMethod":"key")"), "port",
                     false},
        RejectedCase{"port 65536", record_with(R"("port":65536,"authMethod":"key")"), "port",
                     false},
        RejectedCase{"port as a string", record_with(R"("port":"22","authMethod":"key")"), "port",
                     false},
        RejectedCase{"negative port", record_with(R"("port":-1,"authMethod":"key")"), "port",
                     false},
        RejectedCase{"fractional port", record_with(R"("port":22.5,"authMethod":"key")"), "port",
                     false},
        RejectedCase{"port with an exponent", record_with(R"("port":2e1,"authMethod":"key")"),
                     "port", false},
        RejectedCase{"authMethod with a capital",
                     record_with(R"("port":22,"authMethod":"Password")"), "authMethod", false},
        RejectedCase{"unknown authMethod", record_with(R"("port":22,"authMethod":"kerberos")"),
                     "authMethod", false},
        RejectedCase{"authMethod object with a value",
                     record_with(R"("port":22,"authMethod":{"key":1})"), "authMethod", false},
        RejectedCase{"null flag",
                     record_with(R"("port":22,"authMethod":"key","hasSudoPassword":null)"),
                     "hasSudoPassword", false},
        RejectedCase{"flag as a number",
                     record_with(R"("port":22,"authMethod":"key","hasPassword":1)"), "hasPassword",
                     false},
        RejectedCase{"keyPath as a number",
                     record_with(R"("port":22,"authMethod":"key","keyPath":5)"), "keyPath", false},
        RejectedCase{"null required text",
                     R"([{"id":null,"name":"db","host":"h","port":22,"username":"u",
                         "authMethod":"key"}])",
                     "id", false},
        RejectedCase{"array record of five values", R"([["b2","db","h",22,"root"]])",
                     "invalid length 5", false},
        RejectedCase{"array record of thirteen values",
                     R"([["b2","db","h",22,"root","key",null,null,null,false,false,false,1]])",
                     "invalid length 13", false},
        RejectedCase{"a number as a record", "[1]", "expected a server record", false},
        RejectedCase{"a lone surrogate escape", record_with(R"("port":22,"authMethod":"\ud800")"),
                     "surrogate", false},
        RejectedCase{"bad record after a good one",
                     std::string("[") + kFullRecord + R"(,{"id":"c"}])", "missing field `name`",
                     true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Repeats are handled differently from server records, where a duplicate field is an error: here
// "a:22" appears twice and the later "SHA256:three" wins. An empty fingerprint is kept as a value.
TEST(KnownHostsFile, ReadsTheMapAndKeepsTheLaterOfARepeatedKey) {
  auto r = parse_known_hosts_file(R"( {"a:22":"SHA256:one","b:2222":"SHA256:two",
                                       "a:22":"SHA256:three","extra:1":""} )");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, (KnownHosts{{"a:22", "SHA256:three"}, {"b:2222", "SHA256:two"}, {"extra:1", ""}}));

  auto empty = parse_known_hosts_file("{}");
  // An empty object is a valid file with no trusted hosts, unlike an empty text, which the next
  // test expects to be refused.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(KnownHostsFile, RejectsWhatIsNotAnObjectOfStrings) {
  // Covers empty input, the wrong top-level type, values that are not strings, a second value
  // after the object and a trailing comma.
  for (const char* text : {"", "  ", "[]", R"(["a:22"])", R"({"a:22":null})", R"({"a:22":5})",
                           R"({"a:22":{"x":"y"}})", "{} {}", R"({"a:22":"x",})"}) {
    // Asserts first, since the error can be read only when parsing failed; the text is printed
    // because the loop has no case names.
    auto r = parse_known_hosts_file(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Json) << text;
    EXPECT_FALSE(r.error().display().empty());
  }
}

}  // namespace
}  // namespace qv

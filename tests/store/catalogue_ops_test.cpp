// Catalogue operations that need no secret store: saves without secret texts, reorder, host keys,
// and what survives a failed file write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>

#include "store/catalogue_files.hpp"
#include "store/catalogue_json.hpp"
#include "store/server_store.hpp"
#include "store_test_support.hpp"

namespace qv {
namespace {

using test::input_for;

// The lower-case hyphenated text of a version-4 UUID.
bool is_uuid_v4(const std::string& s) {
  // The fixed length comes first because the later checks index positions 14 and 19 directly.
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Hyphens must stand at exactly these positions, which gives groups of 8, 4, 4, 4 and 12
    // characters; one anywhere else fails too.
    if (dash != (s[i] == '-')) return false;
    // The cast is needed because `std::isdigit` is undefined for negative `char` values. Capital
    // hex digits fail the range test.
    if (!dash && !std::isdigit(static_cast<unsigned char>(s[i])) && (s[i] < 'a' || s[i] > 'f'))
      return false;
  }
  // Position 14 holds the version digit. Position 19 holds the variant, whose top two bits are 10,
  // so only 8, 9, a or b can appear there.
  return s[14] == '4' && std::string_view("89ab").find(s[19]) != std::string_view::npos;
}

// Gives each test an empty store in its own temporary folder. The helpers record a failure and
// return an empty value instead of stopping, so a test can report more than one mismatch.
class Catalogue : public testing::Test {
 protected:
  // Goes through the file loader and not the store, so comparing it with `list_servers()` shows
  // that memory and file agree.
  std::vector<ServerProfile> on_disk() {
    auto r = load_servers_file(store_.servers_path());
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::vector<ServerProfile>{};
  }
  // Returns the profile as the store built it, including a generated id, which tests need for
  // later lookups and replacements.
  ServerProfile save(const ServerInput& in) {
    auto r = store_.upsert_server(in);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : ServerProfile{};
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& p : store_.list_servers()) out.push_back(p.id);
    return out;
  }
  static std::vector<std::string> hosts(const std::vector<ServerProfile>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.host);
    return out;
  }

  // Declared before the store because members are built in this order and destroyed in reverse:
  // the folder exists for the store's whole life.
  test::TempDir dir_;
  ServerStore store_{dir_.path(), {}, {}};
};

TEST_F(Catalogue, NewServerGetsAFreshUuidAndIsAppendedAndWritten) {
  ServerProfile a = save(input_for("a.example"));
  ServerProfile b = save(input_for("b.example"));
  EXPECT_TRUE(is_uuid_v4(a.id)) << a.id;
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(store_.list_servers(), (std::vector<ServerProfile>{a, b}));
  EXPECT_EQ(on_disk(), store_.list_servers());
  // Compares the raw text as well, so a change in formatting or field order between the writer and
  // the file shows up even if it still parses.
  EXPECT_EQ(test::read_file(store_.servers_path()), *servers_file_text({a, b}));

  // An empty id also means a new server.
  ServerInput empty_id = input_for("c.example");
  empty_id.id = "";
  ServerProfile c = save(empty_id);
  EXPECT_TRUE(is_uuid_v4(c.id));
  EXPECT_EQ(ids(), (std::vector<std::string>{a.id, b.id, c.id}));
}

// An id already in the list keeps its position when saved again, while an unknown id is accepted
// as given and goes to the end, without a generated one taking its place.
TEST_F(Catalogue, SavingWithAnIdReplacesInPlaceOrAppendsThatExactId) {
  ServerProfile a = save(input_for("a"));
  ServerProfile b = save(input_for("b"));
  ServerInput change = input_for("a2", "admin");
  change.id = a.id;
  change.port = 2200;
  change.auth_method = AuthMethod::Agent;
  ServerProfile a2 = save(change);
  EXPECT_EQ(a2.id, a.id);
  // The changed profile is still ahead of `b`, so the save did not remove and append it.
  EXPECT_EQ(store_.list_servers(), (std::vector<ServerProfile>{a2, b}));
  EXPECT_EQ(a2.host, "a2");
  EXPECT_EQ(a2.port, 2200);

  // Ids are compared exactly: no trimming, case counts.
  for (std::string id :
       {std::string(" ") + a.id, a.id + " ", std::string("My-Id"), std::string("my-id")}) {
    ServerInput in = input_for("x");
    in.id = id;
    EXPECT_EQ(save(in).id, id);
  }
  // Six entries remain: the two originals plus four appended ones. A trimmed or case-folded
  // comparison would have merged some of them.
  EXPECT_EQ(ids(),
            (std::vector<std::string>{a.id, b.id, " " + a.id, a.id + " ", "My-Id", "my-id"}));
  EXPECT_EQ(on_disk(), store_.list_servers());
}

// Name, host and user are trimmed, while the optional texts follow rules of their own: a blank key
// path or an empty group becomes none, but an empty color is kept.
TEST_F(Catalogue, BuildsTheProfileFromTheInput) {
  struct Case {
    const char* what;
    ServerInput in;
    ServerProfile expected;  // id filled from the answer
  };
  auto in = [](std::string name, std::string host, std::string user) {
    ServerInput i = input_for(std::move(host), std::move(user));
    i.name = std::move(name);
    return i;
  };
  // Takes the input by value and returns the changed copy, so a table row can adjust single fields
  // inside one expression.
  auto with = [](ServerInput i, auto change) {
    change(i);
    return i;
  };
  // The baseline result: port 22, password login, no optional texts and no stored secrets. Rows
  // override just the fields in which they differ.
  auto profile = [](std::string name, std::string host, std::string user) {
    return ServerProfile{"",           std::move(name), std::move(host),
                         22,           std::move(user), AuthMethod::Password,
                         std::nullopt, std::nullopt,    std::nullopt,
                         false,        false,           false};
  };
  auto pwith = [](ServerProfile p, auto change) {
    change(p);
    return p;
  };
  // The fallback name is built from the trimmed parts: a blank name with host " h " and user " u "
  // gives "u@h", not " u @ h ". Key path, group and color keep their outer spaces when they hold
  // other text, and port 0 is accepted.
  const Case cases[] = {
      {"texts trimmed", in("  web  ", "\t10.0.0.5\n", " deploy "),
       profile("web", "10.0.0.5", "deploy")},
      {"Unicode white space trimmed", in("\u00a0\u3000web\u2003", "\u2028h\u0085", "\u205fu"),
       profile("web", "h", "u")},
      {"blank name becomes user@host", in("   ", " h ", " u "), profile("u@h", "h", "u")},
      {"empty name becomes user@host", in("", "h", "u"), profile("u@h", "h", "u")},
      {"inner spaces stay", in("my web", "h", "u"), profile("my web", "h", "u")},
      {"keyPath of spaces becomes none",
       with(in("n", "h", "u"), [](ServerInput& i) { i.key_path = "   "; }), profile("n", "h", "u")},
      {"keyPath with a leading space kept as given",
       with(in("n", "h", "u"), [](ServerInput& i) { i.key_path = " ~/k "; }),
       pwith(profile("n", "h", "u"), [](ServerProfile& p) { p.key_path = " ~/k "; })},
      {"empty group becomes none, empty color stays",
       with(in("n", "h", "u"),
            [](ServerInput& i) {
              i.group = "";
              i.color = "";
            }),
       pwith(profile("n", "h", "u"), [](ServerProfile& p) { p.color = ""; })},
      {"group, color, method and port as given",
       with(in("n", "h", "u"),
            [](ServerInput& i) {
              i.group = " prod ";
              i.color = " #abcdef";
              i.auth_method = AuthMethod::Key;
              i.port = 0;
            }),
       pwith(profile("n", "h", "u"),
             [](ServerProfile& p) {
               p.group = " prod ";
               p.color = " #abcdef";
               p.auth_method = AuthMethod::Key;
               p.port = 0;
             })},
  };
  for (const Case& c : cases) {
    ServerProfile got = save(c.in);
    ServerProfile want = c.expected;
    // The id is generated on save and cannot be known in the table, so it is copied over before
    // the whole profiles are compared.
    want.id = got.id;
    EXPECT_EQ(got, want) << c.what;
    EXPECT_EQ(store_.find_profile(got.id), want) << c.what;
  }
  // The cases share one store, so this single comparison covers the file form of every row,
  // including port 0 and the empty color.
  EXPECT_EQ(on_disk(), store_.list_servers());
}

// The input carries no secret texts, which means "leave them alone" and not "clear them".
// Switching from password to key login therefore still leaves `has_password` true.
TEST_F(Catalogue, AbsentSecretsKeepTheFlagsAlsoWhenTheMethodChanges) {
  std::vector<ServerProfile> seeded = {
      {"s1", "n", "h", 22, "u", AuthMethod::Password, {}, {}, {}, true, false, true}};
  // Seeds the flags directly, so they can be true without saving any secret.
  ServerStore store(dir_.path(), seeded, {});
  ServerInput change = input_for("h");
  change.id = "s1";
  change.auth_method = AuthMethod::Key;
  auto saved = store.upsert_server(change);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->has_password);
  EXPECT_FALSE(saved->has_passphrase);
  EXPECT_TRUE(saved->has_sudo_password);
}

// Lookup does not assume that ids are unique: with two profiles named "dup" the one earlier in the
// list wins.
TEST_F(Catalogue, FindTakesTheFirstOfTwoWithTheSameIdAndCopies) {
  std::vector<ServerProfile> seeded = {
      {"dup", "first", "h1", 22, "u", AuthMethod::Agent, {}, {}, {}, false, false, false},
      {"dup", "second", "h2", 22, "u", AuthMethod::Agent, {}, {}, {}, false, false, false}};
  ServerStore store(dir_.path(), seeded, {});
  auto found = store.find_server("dup");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "first");
  // Changes the returned object only; the next lookup still sees "first", so callers cannot alter
  // the store through a result.
  found->name = "changed";
  EXPECT_EQ(store.find_profile("dup")->name, "first");

  // `find_server` answers a miss with an error, while `find_profile` just comes back empty.
  // Neither folds case or trims.
  auto missing = store.find_server("DUP");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Server not found");
  EXPECT_FALSE(store.find_profile("dup "));
}

// Named ids move to the front in the order given, and profiles that were not named follow in their
// old order, so a partial list never drops a profile.
TEST_F(Catalogue, ReorderPutsTheNamedIdsFirstAndKeepsTheRest) {
  struct Case {
    const char* what;
    std::vector<std::string> ids;
    std::vector<std::string> expected;
  };
  // In the third row "zz" matches nothing, "b" is placed first, its repeats are ignored, and "a"
  // and "c" follow, giving b, a, c.
  const Case cases[] = {
      {"two of three", {"c", "a"}, {"c", "a", "b"}},
      {"empty keeps the order", {}, {"a", "b", "c"}},
      {"unknown ids and repeats do nothing", {"zz", "b", "b", "a", "c", "b"}, {"b", "a", "c"}},
      {"all reversed", {"c", "b", "a"}, {"c", "b", "a"}},
  };
  for (const Case& c : cases) {
    std::vector<ServerProfile> seeded;
    for (const char* id : {"a", "b", "c"})
      seeded.push_back({id, id, "h", 22, "u", AuthMethod::Agent, {}, {}, {}, false, false, false});
    // Removing the previous case's file makes the later read prove that this reorder wrote one. On
    // the first pass there is no file, and `remove` then just returns false.
    std::filesystem::remove(dir_ / "servers.json");
    ServerStore store(dir_.path(), seeded, {});
    ASSERT_TRUE(store.reorder_servers(c.ids)) << c.what;
    std::vector<std::string> got;
    for (const auto& p : store.list_servers()) got.push_back(p.id);
    EXPECT_EQ(got, c.expected) << c.what;
    // The file is rewritten, also when nothing moved.
    EXPECT_EQ(on_disk(), store.list_servers()) << c.what;
  }
  // Zero profiles: still written.
  std::filesystem::remove(dir_ / "servers.json");
  // The fixture's own store holds no profiles, so "x" is unknown here, yet the call succeeds.
  ASSERT_TRUE(store_.reorder_servers({"x"}));
  EXPECT_EQ(test::read_file(dir_ / "servers.json"), "[]");
}

// The map key is host, colon and port. An IPv6 host gets no brackets, so "::1" with port 2222
// becomes "::1:2222". The fingerprint is stored as opaque text, and trusting the same key again
// overwrites it.
TEST_F(Catalogue, TrustingAHostKeepsTheLastFingerprintAndWritesTheMap) {
  EXPECT_FALSE(store_.known_fingerprint("h", 22));
  ASSERT_TRUE(store_.trust_host("h", 22, "SHA256:first"));
  ASSERT_TRUE(store_.trust_host("h", 22, "SHA256:second"));
  ASSERT_TRUE(store_.trust_host("::1", 2222, "not even a fingerprint"));
  EXPECT_EQ(store_.known_fingerprint("h", 22), "SHA256:second");
  EXPECT_EQ(store_.lookup_known_host("h:22"), "SHA256:second");
  EXPECT_EQ(store_.lookup_known_host("::1:2222"), "not even a fingerprint");
  // The port is part of the key: trusting "h" on port 22 says nothing about port 2222.
  EXPECT_FALSE(store_.known_fingerprint("h", 2222));
  auto file = load_known_hosts_file(store_.known_hosts_path());
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, (KnownHosts{{"h:22", "SHA256:second"}, {"::1:2222", "not even a fingerprint"}}));
}

// The host is trimmed when saved, so the key comes out as "db.example:22" although the input had
// spaces around the name.
TEST_F(Catalogue, HostTrustBuildsTheKeyFromTheStoredProfile) {
  ServerInput in = input_for("  db.example  ");
  ServerProfile p = save(in);
  ASSERT_TRUE(trust_server_host(store_, p.id, "SHA256:k"));
  EXPECT_EQ(store_.lookup_known_host("db.example:22"), "SHA256:k");

  Status unknown = trust_server_host(store_, "no-such-id", "SHA256:k");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "Server not found");
  // The file still has its single entry, so the unknown id was refused before anything was added
  // to the map.
  auto file = load_known_hosts_file(store_.known_hosts_path());
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, (KnownHosts{{"db.example:22", "SHA256:k"}}));
}

// The change is made in memory before the file is written and is not rolled back on failure. A
// caller that gets an error must therefore expect the list to show the change already.
TEST_F(Catalogue, AFailedWriteAnswersTheIoErrorAndKeepsTheChangeInMemory) {
  ServerProfile a = save(input_for("a"));
  std::string before = test::read_file(store_.servers_path());
  // A folder in the temporary file's place makes every write fail.
  std::filesystem::create_directories(dir_ / "servers.json.tmp" / "x");
  std::filesystem::create_directories(dir_ / "known_hosts.json.tmp" / "x");

  auto b = store_.upsert_server(input_for("b"));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().display(), "I/O error: Is a directory");
  EXPECT_EQ(hosts(store_.list_servers()), (std::vector<std::string>{"a", "b"}));
  // Naming only the second profile moves "b" ahead of "a"; the new order holds despite the error.
  ASSERT_FALSE(store_.reorder_servers({store_.list_servers()[1].id}));
  EXPECT_EQ(hosts(store_.list_servers()), (std::vector<std::string>{"b", "a"}));
  Status t = store_.trust_host("h", 1, "SHA256:z");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(store_.known_fingerprint("h", 1), "SHA256:z");
  EXPECT_EQ(test::read_file(store_.servers_path()), before);
  // No trust was written before the failure, so the real file does not exist at all.
  EXPECT_FALSE(std::filesystem::exists(store_.known_hosts_path()));

  // The next successful write stores everything held in memory.
  std::filesystem::remove_all(dir_ / "servers.json.tmp");
  std::filesystem::remove_all(dir_ / "known_hosts.json.tmp");
  save(input_for("c"));
  // The file now holds the earlier failed save and reorder along with "c", because a write stores
  // the whole list and not just the latest change.
  EXPECT_EQ(hosts(on_disk()), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(on_disk(), store_.list_servers());
  ASSERT_TRUE(store_.trust_host("h", 2, "SHA256:w"));
  // From here on this variable hides the helper function `hosts`, so calls to the helper must stay
  // above it.
  auto hosts = load_known_hosts_file(store_.known_hosts_path());
  ASSERT_TRUE(hosts);
  // This entry came from the call that failed; the later write for port 2 carried it along.
  EXPECT_EQ(hosts->at("h:1"), "SHA256:z");
  (void)a;
}

}  // namespace
}  // namespace qv

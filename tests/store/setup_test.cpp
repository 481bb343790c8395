// Start-up setup: the data directory, loading the catalogue files, registering shared state.
#include "app/setup.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/catalogue_files.hpp"
#include "store/catalogue_json.hpp"
#include "store/server_store.hpp"
#include "store_test_support.hpp"

namespace qv {
namespace {

using std::filesystem::path;

// The third argument is wrapped in a function that returns it, standing in for the lookup in the
// user database. The lambda holds its own copy, so the result stays usable after this call. Left
// out, it means that the database knows no home either.
SetupEnv env_of(std::optional<std::string> xdg, std::optional<std::string> home,
                std::optional<std::string> user_db = std::nullopt) {
  return SetupEnv{std::move(xdg), std::move(home), [user_db] { return user_db; }};
}

struct DirCase {
  const char* what;
  SetupEnv env;
  std::string expected;
};

TEST(ResolveDataDir, PicksTheBaseDirectory) {
  // The rows walk down the order of choice: an absolute XDG_DATA_HOME, then a non-empty HOME, then
  // the user database, with .local/share added for the last two. In the last row "x" is relative
  // and HOME is unset, so the base is /u/.local/share. A base of "/" must not lead to a doubled
  // slash.
  const DirCase cases[] = {
      {"absolute XDG_DATA_HOME", env_of("/x/data", "/h"), "/x/data/com.brendle.quorvane"},
      {"root as XDG_DATA_HOME", env_of("/", "/h"), "/com.brendle.quorvane"},
      {"relative XDG_DATA_HOME is ignored", env_of("rel/data", "/h"),
       "/h/.local/share/com.brendle.quorvane"},
      {"empty XDG_DATA_HOME is ignored", env_of("", "/h"), "/h/.local/share/com.brendle.quorvane"},
      {"unset XDG_DATA_HOME", env_of(std::nullopt, "/h"), "/h/.local/share/com.brendle.quorvane"},
      {"empty HOME uses the user database", env_of(std::nullopt, "", "/u"),
       "/u/.local/share/com.brendle.quorvane"},
      {"unset HOME uses the user database", env_of("x", std::nullopt, "/u"),
       "/u/.local/share/com.brendle.quorvane"},
  };
  for (const DirCase& c : cases) {
    auto r = resolve_data_dir(c.env);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->string(), c.expected) << c.what;
  }
}

TEST(ResolveDataDir, NoHomeAnywhereFails) {
  auto r = resolve_data_dir(env_of(std::nullopt, "", std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Msg);
  // The first letter is left out, so the check holds whether or not the message starts with a
  // capital.
  EXPECT_NE(r.error().display().find("nknown path"), std::string::npos);
}

TEST(ResolveDataDir, UserDatabaseHomeIsTheCurrentUsers) {
  auto home = user_db_home_dir();
  ASSERT_TRUE(home);
  // The test asks just that the returned path exists. It does not compare it with HOME, which may
  // differ where the tests run.
  struct stat st {};
  ASSERT_EQ(::stat(home->c_str(), &st), 0) << *home;
}

// The data directory lies below two folders that do not exist yet, so setup has to create parents
// as well. HOME points to a path that should not exist, so a wrong fallback to it would show up
// and would not touch a real home.
class AppSetup : public testing::Test {
 protected:
  path data_dir() const { return tmp_ / "data" / "deeper" / "com.brendle.quorvane"; }
  SetupEnv env() const { return env_of((tmp_ / "data" / "deeper").string(), "/nonexistent"); }
  // This creates the data directory as a side effect. A test that calls it therefore starts setup
  // on an existing folder.
  void put(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(data_dir());
    test::write_file(data_dir() / name, bytes);
  }
  // Members are destroyed in reverse order, so the registry lets go of its store before the
  // directory is removed.
  test::TempDir tmp_;
  StateRegistry states_;
};

TEST_F(AppSetup, CreatesTheFolderWithItsParentsAndStartsEmptyWithoutWritingFiles) {
  // The umask belongs to the whole process and decides the mode of new folders: 0777 without 022
  // gives the 0755 checked below. It is put back before the first assertion, since a failing one
  // leaves the test early.
  mode_t old = ::umask(022);
  Status s = app_setup(states_, env());
  ::umask(old);
  ASSERT_TRUE(s) << s.error().display();
  struct stat st {};
  ASSERT_EQ(::stat(data_dir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits and keeps the permissions together with the set-id and
  // sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(std::filesystem::is_empty(data_dir()));

  ASSERT_TRUE(states_.store());
  EXPECT_EQ(states_.store()->data_dir, data_dir());
  EXPECT_TRUE(states_.store()->list_servers().empty());
  EXPECT_FALSE(states_.store()->lookup_known_host("h:22"));
  EXPECT_TRUE(states_.ssh());
  EXPECT_TRUE(states_.local());
}

TEST_F(AppSetup, AcceptsAnExistingFolderAndLoadsBothFilesInOrder) {
  // Ids and names both stand against alphabetical order, so any sorting while loading would break
  // the comparison.
  std::vector<ServerProfile> list = {
      {"b", "second-in-name", "h1", 22, "u", AuthMethod::Agent, {}, {}, {}, false, false, false},
      {"a", "first-in-name", "h2", 2022, "u", AuthMethod::Key, "~/k", "#fff", "g", false, true,
       false}};
  put("servers.json", *servers_file_text(list));
  // This is the compact form, while the writer indents its output. If setup saved the file again,
  // the bytes compared at the end would differ.
  put("known_hosts.json", R"({"h1:22":"SHA256:x","h2:2022":"SHA256:y"})");
  ASSERT_TRUE(app_setup(states_, env()));
  auto store = states_.store();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->list_servers(), list);
  // Host and port are joined into the key, here "h2:2022".
  EXPECT_EQ(store->known_fingerprint("h2", 2022), "SHA256:y");
  // Loading rewrites nothing.
  EXPECT_EQ(test::read_file(data_dir() / "known_hosts.json"),
            R"({"h1:22":"SHA256:x","h2:2022":"SHA256:y"})");
}

struct BrokenCase {
  const char* what;
  // For both files an unset value means that the file does not exist, while an empty text means a
  // file of zero bytes. The first is a normal start and the second an error.
  std::optional<std::string> servers;
  std::optional<std::string> known_hosts;
  // The display text, or a part of it for reader messages.
  std::string message;
  // When true, message is the complete display text; otherwise it need only occur in it.
  bool exact;
};

TEST_F(AppSetup, BrokenFilesStopWithTheReadersTextAndRegisterNothing) {
  // In the second row both files are broken and the expected text is the one about servers.json,
  // so that file is read first. Of the rows that are not UTF-8, one has a lead byte without its
  // continuation byte and the other encodes a surrogate, which UTF-8 forbids although the bytes
  // are well formed.
  const BrokenCase cases[] = {
      {"zero-length servers.json", "", std::nullopt, "unexpected end of input", false},
      {"list followed by text", "[] trailing", R"({)", "expected end of input", false},
      {"known_hosts.json holding an array", "[]", "[]", "expected an object", false},
      {"host twice",
       R"([{"id":"a","name":"n","host":"h","host":"h","port":1,"username":"u","authMethod":"key"}])",
       std::nullopt, "duplicate field `host`", true},
      {"servers.json not UTF-8", "[\"\xc3\x28\"]", std::nullopt,
       "I/O error: stream did not contain valid UTF-8", true},
      {"known_hosts.json not UTF-8", "[]", "{\"a\":\"\xed\xa0\x80\"}",
       "I/O error: stream did not contain valid UTF-8", true},
  };
  for (const BrokenCase& c : cases) {
    // Without this, a file from an earlier row would still be there for a row that leaves it out.
    std::filesystem::remove_all(data_dir());
    if (c.servers) put("servers.json", *c.servers);
    if (c.known_hosts) put("known_hosts.json", *c.known_hosts);
    StateRegistry states;
    Status s = app_setup(states, env());
    ASSERT_FALSE(s) << c.what;
    if (c.exact)
      EXPECT_EQ(s.error().display(), c.message) << c.what;
    else
      EXPECT_NE(s.error().display().find(c.message), std::string::npos)
          << c.what << ": " << s.error().display();
    // The reader's text has to arrive bare, without a prefix for the error kind and without the
    // JSON library's own exception prefix.
    EXPECT_FALSE(s.error().display().starts_with("JSON")) << c.what;
    EXPECT_FALSE(s.error().display().starts_with("[json")) << c.what;
    EXPECT_FALSE(states.store()) << c.what;
  }
}

TEST_F(AppSetup, FolderInPlaceOfAFileOrOfTheDataDirectoryIsAnIoError) {
  // A directory can be opened for reading on Linux, but reading from it fails, and the system's
  // text for that must come through.
  std::filesystem::create_directories(data_dir() / "servers.json");
  Status s = app_setup(states_, env());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "I/O error: Is a directory");

  // The tree has to go first, because a plain file cannot be created where a directory stands.
  // With a file at "data", the folder below it cannot be made, so this failure comes before any
  // catalogue file is read.
  std::filesystem::remove_all(tmp_ / "data");
  test::write_file(tmp_ / "data", "a file where a folder should be");
  s = app_setup(states_, env());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), AppError::Kind::Io);
  EXPECT_FALSE(states_.store());
}

// Runs `fn` as an unprivileged user (root reads every file regardless of its mode) and hands back
// the text it produced.
std::string as_unprivileged(const std::function<std::string()>& fn) {
  // Without root rights the file modes already apply, so no child process is needed.
  if (::geteuid() != 0) return fn();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  // The child has its own copy of memory, so its text has to travel back through the pipe. It
  // leaves with _exit, which skips destructors and exit handlers: the copied temporary directory
  // object must not remove the folder that the parent still uses.
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    // The order matters. Once the user id has changed, the process may no longer change its
    // groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
      out = "could not drop privileges";
    else
      out = fn();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent's write end is closed by now. Were it still open, read would never report the end
  // of the data and the loop below would hang.
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  // Waiting comes after the pipe is drained, so a child with a long text cannot block on a full
  // pipe while the parent waits for it.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST(StoredFiles, UnreadableFileIsAnIoErrorButUnreadableMetadataCountsAsMissing) {
  test::TempDir tmp;
  // mkdtemp creates the folder for its owner alone. The unprivileged child has to pass through it,
  // or both checks would fail here and not at the modes set below.
  std::filesystem::permissions(tmp.path(), std::filesystem::perms(0755));
  auto dir = tmp / "data";
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
  test::write_file(dir / "servers.json", "[]");
  std::filesystem::permissions(dir / "servers.json", std::filesystem::perms::none);

  std::string unreadable = as_unprivileged([&] {
    auto r = load_servers_file(dir / "servers.json");
    return r ? std::string("ok") : r.error().display();
  });
  EXPECT_EQ(unreadable, "I/O error: Permission denied");

  // A folder that denies search hides the file's metadata: the list starts empty.
  std::filesystem::permissions(dir / "servers.json", std::filesystem::perms(0644));
  // Without the execute bit, nothing inside the folder can be looked up, so even asking whether
  // the file exists is denied. The loader takes that as a missing file, unlike a file that it
  // finds but cannot read.
  std::filesystem::permissions(dir, std::filesystem::perms(0600));
  std::string hidden = as_unprivileged([&] {
    auto r = load_servers_file(dir / "servers.json");
    if (!r) return r.error().display();
    return "ok, " + std::to_string(r->size()) + " profiles";
  });
  EXPECT_EQ(hidden, "ok, 0 profiles");
}

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
 public:
  // The old value is copied into a string first, because the pointer from getenv may stop being
  // valid once the variable changes. An unset value removes the variable for the duration of the
  // test. The name is kept as a pointer, so it must outlive the object.
  EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // A variable that did not exist before is removed again, not left behind empty.
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppSetupFromProcess, ReadsXdgDataHomeAndHomeFromTheEnvironment) {
  test::TempDir tmp;
  {
    // The surrounding block ends the life of both objects, so the old environment is back before
    // the next block sets its own values.
    EnvVar xdg("XDG_DATA_HOME", (tmp / "xdg").string());
    EnvVar home("HOME", (tmp / "home").string());
    StateRegistry states;
    ASSERT_TRUE(app_setup(states));
    EXPECT_EQ(states.store()->data_dir, tmp / "xdg" / "com.brendle.quorvane");
  }
  {
    // A relative value is ignored here too, so the folder is created below HOME.
    EnvVar xdg("XDG_DATA_HOME", "relative");
    EnvVar home("HOME", (tmp / "home").string());
    StateRegistry states;
    ASSERT_TRUE(app_setup(states));
    EXPECT_EQ(states.store()->data_dir, tmp / "home" / ".local/share/com.brendle.quorvane");
    EXPECT_TRUE(std::filesystem::is_directory(states.store()->data_dir));
  }
}

}  // namespace
}  // namespace qv

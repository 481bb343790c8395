// The updater's pure parts: version order, the manifest, minisign keys, and the commands'
// refusals that need no server.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "lib/base64.hpp"
#include "shell/updater/manifest.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/semver.hpp"
#include "shell/updater/updater.hpp"
#include "shell_page.hpp"
#include "update_server.hpp"

namespace qv::testing {
namespace {

using nlohmann::json;

// Several neighbours are pairs that text order gets wrong: beta.2 before beta.11, 0.2.0 before
// 0.10.0, and a release after its own pre-releases.
TEST(SemVer, OrdersVersions) {
  // Each version precedes the next one.
  const std::vector<std::string> ordered = {
      "0.0.9",      "0.1.0-alpha",  "0.1.0-alpha.1", "0.1.0-alpha.beta",
      "0.1.0-beta", "0.1.0-beta.2", "0.1.0-beta.11", "0.1.0-rc.1",
      "0.1.0",      "0.1.1",        "0.2.0",         "0.10.0",
      "1.0.0",      "10.0.0"};
  // Comparing neighbours in both directions also catches a comparison that gives the same sign
  // whichever way round it is asked.
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    auto a = parse_semver(ordered[i]), b = parse_semver(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(compare_semver(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_semver(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata after the plus sign has no part in the order.
  EXPECT_EQ(compare_semver(*parse_semver("1.2.3+build.5"), *parse_semver("1.2.3")), 0);
  // Refused are missing or extra parts, leading zeros, empty identifiers, stray characters, and a
  // number too large for 64 bits.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-",
                          "1.2.3-01", "1.2.3+", "1.2.3-a..b", " 1.2.3", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(Manifest, ReadsFieldsAndRefusesWhatIsMissing) {
  // The smallest manifest that is accepted: date and notes may be absent, and an unknown member is
  // ignored.
  auto m = parse_update_manifest(
      R"({"version":"0.2.0","url":"https://h/x","signature":"s","extra":{"a":1}})");
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->version, "0.2.0");
  EXPECT_FALSE(m->date);
  EXPECT_FALSE(m->notes);

  // A member of the wrong type counts as missing, as with the numeric version, and an https
  // address without a host gets the same refusal as a wrong scheme. The last text is not JSON
  // either, so its size error shows that the length is tested before parsing.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"[1]", "expected a JSON object"},
      {"{", "not valid JSON"},
      {R"({"url":"https://h/x","signature":"s"})", "`version` is missing"},
      {R"({"version":"0.2.0","signature":"s"})", "`url` is missing"},
      {R"({"version":"0.2.0","url":"https://h/x"})", "`signature` is missing"},
      {R"({"version":2,"url":"https://h/x","signature":"s"})", "`version` is missing"},
      {R"({"version":"two","url":"https://h/x","signature":"s"})", "not a semantic version"},
      {R"({"version":"0.2.0","url":"ftp://h/x","signature":"s"})", "must use https"},
      {R"({"version":"0.2.0","url":"https://","signature":"s"})", "must use https"},
      {std::string(kMaxManifestBytes + 1, ' '), "larger than 1 MiB"},
  };
  for (const auto& [text, error] : bad) {
    auto r = parse_update_manifest(text);
    // Cut to 80 characters so that a failure does not print the oversized text in full.
    ASSERT_FALSE(r) << text.substr(0, 80);
    EXPECT_NE(r.error().display().find(error), std::string::npos) << r.error().display();
  }
}

TEST(Minisign, RefusesMalformedKeysAndSignatures) {
  auto key = parse_minisign_key(UpdateServer::get().pubkey());
  ASSERT_TRUE(key) << key.error().display();
  // The setting is base64 around the whole key file, so its length depends on the comment line as
  // well as on the 56 characters of the key line.
  EXPECT_EQ(UpdateServer::get().pubkey().size(), 152u);
  // The second key line decodes to just 2 bytes where 42 are needed. The third has the right
  // length, but the line above it lacks the "untrusted comment:" prefix.
  for (const std::string& bad :
       {std::string("not base64!"), base64_encode("untrusted comment: x\nRWQ=\n"),
        base64_encode("no comment\n" + std::string(56, 'A') + "\n")})
    EXPECT_FALSE(parse_minisign_key(bad)) << bad;
  // Signatures are passed as plain text, without the outer base64 of the keys. The second one has
  // the right four lines, but its fields decode to 3 bytes each where 74 and 64 are needed.
  for (const std::string& bad :
       {std::string(""), std::string("untrusted comment: x\nAAAA\ntrusted comment: t\nAAAA\n"),
        std::string("garbage")})
    EXPECT_FALSE(parse_minisign_signature(bad)) << bad;
}

// The commands' own refusals, and a build without updater settings.
TEST(UpdaterCommands, RefusalsNeedNoServer) {
  ShellPage page;
  register_updater_commands(page.shell(), UpdaterSettings{"", "", "", "0.1.0", "/nonexistent"});
  // No check succeeds on this page, so id 7 names nothing. Missing arguments are told apart from
  // an unknown id, and the error texts are compared whole because the page receives them as they
  // are.
  const std::vector<std::tuple<std::string, json, std::string>> cases = {
      {"updater|check", json::object(), "Updates are not configured in this build"},
      {"updater|download_and_install",
       {{"rid", 7}, {"onEvent", page.new_channel()}},
       "The update is no longer available; check for updates again"},
      {"updater|download_and_install",
       {{"rid", 7}},
       "plugin:updater|download_and_install: expected `rid` and `onEvent`"},
      {"updater|download", json::object(),
       "Updates are installed in one step with download_and_install"},
      {"updater|install", json::object(),
       "Updates are installed in one step with download_and_install"},
      {"resources|close", {{"rid", 7}}, "No resource with id 7"},
      {"resources|close", json::object(), "plugin:resources|close: expected `rid`"},
  };
  for (const auto& [cmd, args, error] : cases) {
    auto [ok, value] = page.call(cmd, args);
    EXPECT_FALSE(ok) << cmd;
    EXPECT_EQ(value, error) << cmd;
  }
}

// As a user: no write permission. As root, who may write anywhere, a read-only bind mount of the
// folder in a mount namespace of this test process.
bool make_read_only(const std::filesystem::path& folder) {
  // Permission bits do not hold root back, so they are enough just for an ordinary user.
  if (::geteuid() != 0) {
    std::filesystem::permissions(
        folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    return true;
  }
  // The order matters. The new namespace comes first, then its mounts are made private so that
  // nothing spreads to the rest of the system. The folder is bound onto itself to become a mount
  // of its own, and a second call makes it read-only, because the first bind ignores that flag. A
  // false result means the process lacks the rights for this.
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// Undoes make_read_only by the same choice of user. It has to run before the folder is removed,
// since its entries cannot be deleted while it is read-only.
void make_writable(const std::filesystem::path& folder) {
  if (::geteuid() == 0)
    ::umount2(folder.c_str(), MNT_DETACH);
  else
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

// Installed system-wide, the program's folder is not the user's to write: nothing is fetched
// or changed.
TEST(UpdaterCommands, FolderNotWritable) {
  auto& server = UpdateServer::get();
  const std::string endpoint = server.offer("ro-payload", "new");
  auto folder = make_temp_dir("qv-ro-");
  // Written while the folder can still be changed.
  write_file(folder / "quorvane", "old", 0755);
  if (!make_read_only(folder)) {
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << "no mount namespace for a read-only folder";
  }
  ShellPage page;
  register_updater_commands(
      page.shell(),
      UpdaterSettings{endpoint, server.pubkey(), server.ca_file(), "0.1.0", folder / "quorvane"});
  auto [ok, handle] = page.call("updater|check", json::object());
  // The check itself succeeds: an unwritable folder is reported when the install is asked for.
  ASSERT_TRUE(ok && handle.is_object()) << handle;
  json channel = page.new_channel();
  auto [installed, error] =
      page.call("updater|download_and_install", {{"rid", handle["rid"]}, {"onEvent", channel}});
  EXPECT_FALSE(installed);
  EXPECT_EQ(error, "Cannot install the update: the folder " + folder.string() + " is not writable");
  // Not even Started was sent, so the refusal came before the download began.
  EXPECT_TRUE(page.channel(channel).empty());
  EXPECT_EQ(read_file(folder / "quorvane"), "old");
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"quorvane"});
  make_writable(folder);
  std::filesystem::remove_all(folder);
}

// The update dialog cancels by releasing the handle: the download under way ends, the program's
// file stays as it was and nothing of the download remains.
TEST(UpdaterCommands, ReleasingTheHandleCancelsItsDownload) {
  auto& server = UpdateServer::get();
  // Larger than the first MiB that the stalling server sends.
  const std::string endpoint = server.offer("cancelled", std::string(3 << 20, 'x'), "stall");
  auto folder = make_temp_dir("qv-cancel-");
  write_file(folder / "quorvane", "old", 0755);
  ShellPage page;
  register_updater_commands(page.shell(), {.endpoint = endpoint,
                                           .pubkey = server.pubkey(),
                                           .ca_file = server.ca_file(),
                                           .current_version = "0.1.0",
                                           .executable = folder / "quorvane"});
  auto [ok, handle] = page.call("updater|check", json::object());
  ASSERT_TRUE(ok && handle.is_object()) << handle;
  json channel = page.new_channel();
  // start() returns the call's id without waiting for the answer, so the handle can be released
  // while the install is still pending.
  uint64_t install =
      page.start("updater|download_and_install", {{"rid", handle["rid"]}, {"onEvent", channel}});
  // A Progress as the second event shows that data is arriving. Releasing the handle sooner could
  // cancel a download that had not begun, which is a different path.
  ASSERT_TRUE(page.run_until([&] {
    auto events = page.channel(channel);
    return events.size() >= 2 && events[1]["event"] == "Progress";
  }));
  // Releasing succeeds with a null answer; the cancellation is reported by the install call, whose
  // own answer is read next.
  EXPECT_EQ(page.call("resources|close", {{"rid", handle["rid"]}}), std::pair(true, json()));
  EXPECT_EQ(page.answer(install), std::pair(false, json("The update download was cancelled")));
  EXPECT_EQ(read_file(folder / "quorvane"), "old");
  // The partial download must not remain under any name beside the program.
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"quorvane"});
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qv::testing

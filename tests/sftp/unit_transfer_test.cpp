// The pieces of the transfers that need no server: naming, name checks, link commands,
// progress records.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "ssh/remote_command.hpp"
#include "ssh/sftp/copy_between.hpp"
#include "ssh/sftp/local_target.hpp"
#include "ssh/sftp/progress.hpp"
#include "ssh/sftp/transfer_common.hpp"
#include "ssh/sftp/upload.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// mkdtemp() fills in the X characters in place, so it needs a writable string. Each test removes
// its directory itself.
fs::path temp_dir() {
  std::string tmpl = "/tmp/qv-sftp-unit.XXXXXX";
  EXPECT_TRUE(::mkdtemp(tmpl.data()));
  return tmpl;
}

// The split is at the last dot, so "archive.tar.gz" keeps "archive.tar" as its stem. A leading dot
// starts no suffix, while a trailing dot is one by itself.
TEST(LocalTarget, SplitsStemAndSuffixAsFileNamesRead) {
  const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
      {"report.txt", {"report", ".txt"}}, {"archive.tar.gz", {"archive.tar", ".gz"}},
      {".bashrc", {".bashrc", ""}},       {"logs", {"logs", ""}},
      {"trailing.", {"trailing", "."}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(split_stem(name), want) << name;
}

TEST(LocalTarget, NeverTakesAnExistingNameNorFollowsALink) {
  fs::path dir = temp_dir();
  std::ofstream(dir / "report.txt") << "keep";
  std::ofstream(dir / "report (1).txt") << "keep";
  fs::create_directory(dir / "logs");
  // An existence check that follows links reports this name as free, since its target is missing.
  // The claim must treat the link itself as taken.
  fs::create_symlink(dir / "elsewhere" / "victim", dir / "data.bin");  // dangling

  auto a = claim_local_target(dir.string(), "report.txt", false);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->path, (dir / "report (2).txt").string());
  // A folder name gets its number at the end, and the directory already exists when the claim
  // returns.
  auto b = claim_local_target(dir.string(), "logs", true);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->path, (dir / "logs (1)").string());
  EXPECT_TRUE(fs::is_directory(b->path));
  auto c = claim_local_target(dir.string(), "data.bin", false);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->path, (dir / "data (1).bin").string());
  // Nothing may appear at the place the link points to.
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));

  std::ifstream in(dir / "report.txt");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "keep");
  fs::remove_all(dir);
}

TEST(LocalTarget, ConcurrentClaimsOfOneNameGetDistinctFiles) {
  fs::path dir = temp_dir();
  std::vector<std::string> paths(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of paths, so no lock is needed. The index is captured
  // by value because the loop goes on changing it.
  for (size_t i = 0; i < paths.size(); ++i)
    threads.emplace_back([&, i] {
      auto t = claim_local_target(dir.string(), "same.txt", false);
      if (t.ok()) paths[i] = t->path;
    });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), paths.size());
  // A single failed claim leaves its element as constructed, which still differs from the seven
  // others. The size check alone would miss it.
  EXPECT_FALSE(distinct.count(""));
  fs::remove_all(dir);
}

TEST(ListedNames, RefusesNamesThatLeaveTheFolder) {
  // The last name is built with an explicit length, otherwise it would end at its NUL byte and
  // arrive as a plain "a".
  for (std::string bad :
       std::vector<std::string>{"", ".", "..", "a/b", "../x", "/etc", std::string("a\0b", 3)})
    EXPECT_FALSE(check_listed_name(bad).ok()) << bad;
  // Only the exact names "." and ".." are special: "..." and "..x" are ordinary files. A byte that
  // is not UTF-8 is also a legal name on the server.
  for (std::string good : {"a", "...", "it's", "a b", "..x", "\xff"})
    EXPECT_TRUE(check_listed_name(good).ok()) << good;
  EXPECT_EQ(join_remote("", "x"), "/x");
  EXPECT_EQ(join_remote("/srv/", "x"), "/srv/x");
  EXPECT_EQ(join_remote("/srv", "x"), "/srv/x");
}

TEST(UploadName, TakesTheLastComponent) {
  // Trailing slashes and "." components are skipped to find the name, but ".." names nothing
  // usable and gives no result. The invalid byte 0xff becomes the replacement character U+FFFD,
  // three bytes in UTF-8.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/home/u/docs/", "docs"},
      {"/home/u/docs/.", "docs"},
      {"file.txt", "file.txt"},
      {"a/./b", "b"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"a/..", std::nullopt},
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(upload_name(path), want) << path;
}

TEST(SymlinkCommands, QuotesAndGroupsBySizeAndCount) {
  // The target comes first in the command and the link's own path second. Each quote inside a word
  // closes the quoting, adds an escaped quote and opens it again.
  CopyEntry quoted{CopyEntry::Kind::Link, "", "/d/it's", {}, 0, "../t'x"};
  EXPECT_EQ(symlink_command(quoted), "ln -sfn -- '../t'\\''x' '/d/it'\\''s'");

  auto make = [](size_t n, size_t target_len) {
    std::vector<CopyEntry> links;
    for (size_t i = 0; i < n; ++i)
      links.push_back({CopyEntry::Kind::Link,
                       "",
                       "/d/l" + std::to_string(i),
                       {},
                       0,
                       std::string(target_len, '\'')});
    return links;
  };
  // A group of n links has n - 1 separators, hence the start at 1. The names and targets built by
  // make() never contain the separator.
  auto count_links = [](const std::string& g) {
    size_t n = 1;
    for (size_t p = g.find(" && "); p != std::string::npos; p = g.find(" && ", p + 4)) ++n;
    return n;
  };
  // Short links are limited by count: 450 of them split into 200, 200 and 50.
  auto small = symlink_groups(make(450, 4));
  ASSERT_EQ(small.size(), 3u);
  EXPECT_EQ(count_links(small[0]), 200u);
  EXPECT_EQ(count_links(small[1]), 200u);
  EXPECT_EQ(count_links(small[2]), 50u);

  // Long targets made of quotes grow fourfold when quoted: every group must still pass as one
  // argument of the remote login shell, which runs the quoted line.
  SshConnection conn;
  // Here the size decides. A target of 4000 quotes takes 16000 characters once quoted, so 200
  // links make over 3 MB, while Linux allows 128 KiB for one argument.
  for (const auto& g : symlink_groups(make(200, 4000))) {
    RemoteLine line = build_remote_command(g, false, conn);
    EXPECT_LT(line.line.size(), 128u * 1024) << "group of " << count_links(g);
  }
}

TEST(Progress, RecordsKeepTheirKeyOrderAndTheThrottle) {
  std::vector<std::string> sent;
  ProgressReporter r(1000, [&](const Json& j) { sent.push_back(j.dump()); });
  report_progress(r, 10, "/a");  // the first chunk always reports
  report_progress(r, 20, "/a");  // within 150 ms: only counted
  // Moves the last report into the past instead of sleeping, so the throttle is open for the next
  // call.
  r.last_sent -= std::chrono::milliseconds(151);
  report_progress(r, 30, "/b");
  send_final_progress(r);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], R"({"transferred":10,"total":1000,"file":"/a","done":false})");
  // The 60 is 10 + 20 + 30: the suppressed chunk is included in the next record sent.
  EXPECT_EQ(sent[1], R"({"transferred":60,"total":1000,"file":"/b","done":false})");
  // The final record reports the full total, although only 60 bytes were counted.
  EXPECT_EQ(sent[2], R"({"transferred":1000,"total":1000,"file":"","done":true})");
}

}  // namespace
}  // namespace qv

// A copy between connections keeps modes (set-id and sticky bits too), times and links, fills
// read-only folders, and makes many links in few commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sftp_env.hpp"
#include "ssh/sftp/copy_between.hpp"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Every entry below `root`: relative path, type, permission bits, and the link target or the
// modification time — one line each, sorted.
std::string describe(const std::string& root) {
  // Two passes, because a link shows its target and everything else its time. The times of links
  // are left out, so the comparison says nothing about them. sed cuts the fraction, leaving whole
  // seconds, and LC_ALL=C makes the order depend on bytes and not on the machine's locale.
  return sh(
      "cd '" + root +
      "' && find . -mindepth 1 -printf '%P %y %m %l\\n' | LC_ALL=C sort && "
      "find . -mindepth 1 ! -type l -printf '%P %T@\\n' | sed 's/[.][0-9]*$//' | LC_ALL=C sort");
}

TEST(SftpCopyTree, KeepsModesTimesAndLinks) {
  auto c = connect_two();
  ASSERT_TRUE(c.a && c.b);
  std::string src = remote_scratch() + "/tree";
  std::string q = "'" + src + "'";
  // The order matters: on Linux chown clears set-id bits, so chmod comes after it; locked loses
  // its write bits only once its file is in; and touch comes last because writing would set a new
  // time. The quote in "it's" tries the quoting of names, and the dangling links can only be
  // copied as links, since there is nothing behind them to read.
  sh("mkdir -p " + q + "/sticky " + q + "/locked " + q + "/many && cd " + q +
     " && printf suid > suid && printf plain > sticky/f && printf in > locked/f"
     " && ln -s ../suid \"it's\" && ln -s /nowhere/at/all many/dangling"
     " && for i in $(seq 1 450); do ln -s \"target-$i\" many/l$i; done"
     " && chown -R " +
     sshd().user_key + ": " + q +
     " && chmod 4755 suid && chmod 1777 sticky && chmod 0555 locked"
     " && touch -h -d '2001-02-03 04:05:06' suid sticky/f locked/f");

  std::string dst = remote_scratch();
  ProgressLog log;
  auto r = copy_between_servers(*c.state, "a", src, "b", dst, "copy", log.sink());
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(*r, dst + "/tree");
  EXPECT_EQ(describe(dst + "/tree"), describe(src));
  // describe only shows that both sides agree. The literal mode also proves that the source really
  // had its set-id bit.
  EXPECT_EQ(sh("stat -c %a '" + dst + "/tree/suid'"), "4755\n");
  EXPECT_EQ(sh("stat -c %U '" + dst + "/tree/suid'"), sshd().user_key + "\n");
  // Only file contents count: 4 bytes in suid, 5 in sticky/f and 2 in locked/f make 11. Folders
  // and the 452 links add nothing.
  EXPECT_EQ(log.snapshot().back().record.dump(),
            R"({"transferred":11,"total":11,"file":"","done":true})");
}

TEST(SftpCopyTree, TopLevelLinkAndOverwriteAndMissingSource) {
  auto c = connect_two();
  ASSERT_TRUE(c.a && c.b);
  std::string src = remote_scratch();
  std::string dst = remote_scratch();
  sh("cd '" + src + "' && printf new > f && ln -s 'rel/target' link && chown -R " +
     sshd().user_key + ": . && printf old > '" + dst + "/f' && chown " + sshd().user_key + ": '" +
     dst + "/f'");
  // The target of this link does not exist, so the copy succeeds only if the link itself is read
  // and not followed. The trailing slash on the destination must not change the resulting path.
  auto link = copy_between_servers(*c.state, "a", src + "/link", "b", dst + "/", "j", nullptr);
  ASSERT_TRUE(link.ok()) << link.error().display();
  EXPECT_EQ(fs::read_symlink(dst + "/link").string(), "rel/target");

  // Unlike a download, a copy onto an existing name replaces the content and takes no numbered
  // name.
  auto over = copy_between_servers(*c.state, "a", src + "/f", "b", dst, "j", nullptr);
  ASSERT_TRUE(over.ok());
  EXPECT_EQ(sh("cat '" + dst + "/f'"), "new");

  auto missing = copy_between_servers(*c.state, "a", src + "/none", "b", dst, "j", nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "SFTP error: No such file");
  // Slashes alone leave no last component to name the copy after, which has an error of its own.
  auto invalid = copy_between_servers(*c.state, "a", "//", "b", dst, "j", nullptr);
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().display(), "Invalid source path");
  // The source is good here, so the error can only come from the unknown destination connection.
  auto nowhere = copy_between_servers(*c.state, "a", src + "/f", "zz", dst, "j", nullptr);
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().display(), "Not connected");
  // The calls share the id "j", and the failed ones too must have taken it off the job list.
  EXPECT_TRUE(c.state->jobs.empty());
}

}  // namespace
}  // namespace qv::test

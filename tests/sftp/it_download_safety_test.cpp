// Downloads never overwrite and never follow a link at the target; special files on the server
// are never opened; an upload through a link loop ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "sftp_env.hpp"
#include "ssh/registry.hpp"
#include "ssh/sftp/copy_between.hpp"
#include "ssh/sftp/download.hpp"
#include "ssh/sftp/read_write.hpp"
#include "ssh/sftp/upload.hpp"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so
// comparing with a non-empty text also proves that the file exists.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class SftpDownloadSafety : public ::testing::Test {
 protected:
  // A failed ASSERT in here makes gtest skip the test body, so the tests can rely on a live
  // connection "d". The server's files are reachable as ordinary local paths, which lets the tests
  // create them directly; the chown then hands them to the user the server logs in.
  void SetUp() override {
    state = std::make_shared<SshState>();
    ASSERT_TRUE(connect_into(*state, "d"));
    remote = remote_scratch();
    std::ofstream(remote + "/report.txt") << "new report";
    sh("chown -R " + sshd().user_key + ": '" + remote + "'");
  }
  std::shared_ptr<SshState> state;
  std::string remote;
};

// The number goes before the extension and counts up to the first free name: report.txt and report
// (1).txt are taken, so the download lands in report (2).txt. The old files are read again
// afterwards to show that they were left alone.
TEST_F(SftpDownloadSafety, TakesTheNextFreeNameAndLeavesWhatExists) {
  std::string local = local_scratch();
  std::ofstream(local + "/report.txt") << "old 0";
  std::ofstream(local + "/report (1).txt") << "old 1";
  auto r = sftp_download(*state, "d", "j", remote + "/report.txt", local, nullptr);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(*r, local + "/report (2).txt");
  EXPECT_EQ(slurp(*r), "new report");
  EXPECT_EQ(slurp(local + "/report.txt"), "old 0");
  EXPECT_EQ(slurp(local + "/report (1).txt"), "old 1");

  // A directory given with a trailing slash keeps its own name, numbered when taken.
  fs::create_directories(remote + "/logs/inner");
  std::ofstream(remote + "/logs/inner/a.log") << "a";
  // The folders just made belong to the user running the test, so ownership is handed over again.
  sh("chown -R " + sshd().user_key + ": '" + remote + "'");
  fs::create_directory(local + "/logs");
  auto d = sftp_download(*state, "d", "j", remote + "/logs/", local, nullptr);
  ASSERT_TRUE(d.ok()) << d.error().display();
  // Only the top folder is renamed; the entries below it keep their names.
  EXPECT_EQ(*d, local + "/logs (1)");
  EXPECT_EQ(slurp(local + "/logs (1)/inner/a.log"), "a");
}

// The link points to a file that does not exist. A check that follows links would call the name
// free, and opening it for writing would then create the file on the other side. The name must
// count as taken, which gives report (1).txt.
TEST_F(SftpDownloadSafety, ADanglingLinkAtTheTargetIsNotFollowed) {
  std::string local = local_scratch();
  std::string outside = local_scratch() + "/victim";
  fs::create_symlink(outside, local + "/report.txt");
  auto r = sftp_download(*state, "d", "j", remote + "/report.txt", local, nullptr);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(*r, local + "/report (1).txt");
  EXPECT_FALSE(fs::exists(outside));
  // is_symlink looks at the link itself, while the exists call above would follow one.
  EXPECT_TRUE(fs::is_symlink(local + "/report.txt"));
}

// Both calls run on their own threads over one connection and want the same name. If finding a
// free name and creating the file were separate steps, both could pick report.txt. Which of the
// two gets the plain name is left open; only the difference and the full content are checked.
TEST_F(SftpDownloadSafety, TwoDownloadsOfOneNameAtOnceGiveTwoFiles) {
  std::string local = local_scratch();
  auto run = [&](const char* job) {
    return sftp_download(*state, "d", job, remote + "/report.txt", local, nullptr);
  };
  // The job ids differ because both jobs are registered at the same time.
  auto a = std::async(std::launch::async, run, "j1");
  auto b = std::async(std::launch::async, run, "j2");
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra.ok() && rb.ok());
  EXPECT_NE(*ra, *rb);
  EXPECT_EQ(slurp(*ra), "new report");
  EXPECT_EQ(slurp(*rb), "new report");
}

TEST_F(SftpDownloadSafety, SpecialFilesAreSkippedInTreesAndRefusedAtTheTop) {
  fs::create_directories(remote + "/tree");
  std::ofstream(remote + "/tree/plain") << "plain";
  // Opening a pipe for reading normally blocks until a writer comes, and none ever does here. A
  // server that opened it would hang and the test with it.
  sh("mkfifo '" + remote + "/tree/pipe' && chown -R " + sshd().user_key + ": '" + remote + "'");

  std::string local = local_scratch();
  auto tree = sftp_download(*state, "d", "j", remote + "/tree", local, nullptr);
  ASSERT_TRUE(tree.ok()) << tree.error().display();
  EXPECT_EQ(slurp(local + "/tree/plain"), "plain");
  EXPECT_FALSE(fs::exists(local + "/tree/pipe"));

  // Inside a tree the pipe is passed over and the rest succeeds. Asked for by name it is an error,
  // since otherwise the caller would get success and no file.
  auto top = sftp_download(*state, "d", "j", remote + "/tree/pipe", local, nullptr);
  ASSERT_FALSE(top.ok());
  EXPECT_EQ(top.error().display(), "SFTP error: Not a regular file or directory");
  auto read = sftp_read(*state, "d", remote + "/tree/pipe", std::nullopt);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().display(), "SFTP error: Not a regular file");
  // Source and destination are the same connection here, and only the refusal is checked, not its
  // text.
  auto copy = copy_between_servers(*state, "d", remote + "/tree/pipe", "d", remote, "j", nullptr);
  ASSERT_FALSE(copy.ok());

  // The session still answers: nothing was left blocked on the pipe.
  auto after = sftp_read(*state, "d", remote + "/tree/plain", std::nullopt);
  ASSERT_TRUE(after.ok()) << after.error().display();
  EXPECT_TRUE(state->jobs.empty());
}

TEST_F(SftpDownloadSafety, AnUploadThroughALinkLoopEnds) {
  std::string local = local_scratch() + "/looped";
  fs::create_directories(local + "/sub");
  std::ofstream(local + "/sub/f") << "f";
  // The link leads from sub back to looped, so the walk can go on as sub/up/sub/up and so forth.
  // Each round adds one more link to the path until the system refuses to resolve it, and that
  // refusal is the error expected below.
  fs::create_directory_symlink("..", local + "/sub/up");
  auto r = sftp_upload(*state, "d", "j", local, remote, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "I/O error: Too many levels of symbolic links");
  EXPECT_FALSE(fs::exists(remote + "/looped")) << "nothing is written before the walk ends";
  EXPECT_TRUE(state->jobs.empty());
}

}  // namespace
}  // namespace qv::test

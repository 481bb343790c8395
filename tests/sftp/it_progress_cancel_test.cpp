// Progress records as the page receives them, and cancelling a transfer in its second file.
#include <gtest/gtest.h>

#include <filesystem>

#include "sftp_env.hpp"
#include "ssh/registry.hpp"
#include "ssh/sftp/copy_between.hpp"
#include "ssh/sftp/download.hpp"
#include "ssh/sftp/upload.hpp"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// The small file gives one record naming it and one closing record, the empty one only the closing
// record, and the large one enough to check growth and spacing.
TEST(SftpProgress, RecordsOfSmallEmptyAndLargeTransfers) {
  auto state = std::make_shared<SshState>();
  ASSERT_TRUE(connect_into(*state, "p"));
  std::string dir = local_scratch();
  write_random(dir + "/small", 1000);
  write_random(dir + "/empty", 0);
  write_random(dir + "/large", 24 * 1024 * 1024);
  std::string remote = remote_scratch();

  ProgressLog small;
  ASSERT_TRUE(sftp_upload(*state, "p", "j1", dir + "/small", remote, small.sink()).ok());
  auto s = small.snapshot();
  ASSERT_EQ(s.size(), 2u);
  // The file is named by its path on the server, not by the local one. This record already shows
  // all 1000 bytes but is not done; only the closing record says so.
  EXPECT_EQ(s[0].record.dump(),
            R"({"transferred":1000,"total":1000,"file":")" + remote + R"(/small","done":false})");
  EXPECT_EQ(s[1].record.dump(), R"({"transferred":1000,"total":1000,"file":"","done":true})");

  ProgressLog empty;
  ASSERT_TRUE(sftp_upload(*state, "p", "j2", dir + "/empty", remote, empty.sink()).ok());
  auto e = empty.snapshot();
  // With no bytes sent there is no step to report, yet the closing record must come so that the
  // receiver learns of the end.
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].record.dump(), R"({"transferred":0,"total":0,"file":"","done":true})");

  ProgressLog big;
  ASSERT_TRUE(sftp_upload(*state, "p", "j3", dir + "/large", remote, big.sink()).ok());
  auto b = big.snapshot();
  ASSERT_GE(b.size(), 2u);
  uint64_t last = 0;
  // The last record is left out: it may repeat the previous byte count and may follow at any
  // distance. Counting with i + 1 keeps the unsigned arithmetic from wrapping.
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    EXPECT_FALSE(b[i].record["done"].get<bool>());
    // Since last starts at 0, the first record must already show some bytes, and no record may
    // repeat the one before.
    EXPECT_GT(b[i].record["transferred"].get<uint64_t>(), last);
    last = b[i].record["transferred"].get<uint64_t>();
    if (i > 0) {
      // Records are spaced out so that a fast transfer does not flood the page. The first has no
      // predecessor to measure from.
      EXPECT_GE(b[i].at - b[i - 1].at, std::chrono::milliseconds(150)) << "record " << i;
    }
  }
  EXPECT_TRUE(b.back().record["done"].get<bool>());
}

// Cancels the job as soon as a record names the second file.
struct CancelOnSecond {
  ProgressLog log;
  CancelOnSecond(SshState& state, std::string job, std::string second_marker) {
    // The job and the marker are captured by value because the constructor's parameters are gone
    // when the hook runs. The state is held by reference and must outlive the transfer. The marker
    // is searched for in the whole path, so no folder above the file may contain it.
    log.also = [&state, job, second_marker](const Json& j) {
      if (j["file"].get<std::string>().find(second_marker) != std::string::npos)
        cancel_job(state, job);
    };
  }
};

// A folder of a small file and a 1 GiB sparse one, the small one first in listing order (which
// is the order every walk takes). Answers the two names in that order.
std::pair<std::string, std::string> make_pair_dir(const std::string& dir,
                                                  const std::string& owner) {
  fs::create_directories(dir);
  // Both names are created empty first, because which is listed first is up to the file system and
  // has to be read back with ls -U, which does not sort. Filling them later keeps the entries in
  // place.
  sh("touch '" + dir + "/alpha' '" + dir + "/beta'");
  std::string order = sh("ls -U '" + dir + "'");
  std::string first = order.substr(0, order.find('\n'));
  std::string second = first == "alpha" ? "beta" : "alpha";
  write_random(dir + "/" + first, 100000);
  // A sparse file takes almost no disk space but is long enough that the cancel arrives well
  // before its end.
  sh("truncate -s 1G '" + dir + "/" + second + "'");
  if (!owner.empty()) sh("chown -R " + owner + ": '" + dir + "'");
  return {first, second};
}

// Each block runs one kind of transfer and cancels it from its own progress hook. The first file
// must be whole, the second must not be, and no record may claim the transfer was done.
TEST(SftpCancel, StopsInTheSecondFileOfEachTransfer) {
  auto c = connect_two();
  ASSERT_TRUE(c.a && c.b);
  const uint64_t big = uint64_t{1} << 30;
  {
    std::string dir = local_scratch() + "/pair";
    auto [first, second] = make_pair_dir(dir, "");
    std::string remote = remote_scratch();
    // The job id given here must be the one passed to the transfer, or the cancel would reach
    // nothing.
    CancelOnSecond cancel(*c.state, "up", second);
    auto r = sftp_upload(*c.state, "a", "up", dir, remote, cancel.log.sink());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "Cancelled");
    EXPECT_EQ(sha256_of(remote + "/pair/" + first), sha256_of(dir + "/" + first));
    // file_size throws for a missing file, so this also shows that an upload leaves its partial
    // file behind.
    EXPECT_LT(fs::file_size(remote + "/pair/" + second), big);
    for (const auto& e : cancel.log.snapshot()) EXPECT_FALSE(e.record["done"].get<bool>());
  }
  std::string source = remote_scratch() + "/pair";
  // The download and the copy only read this folder, so both can share it.
  auto [first, second] = make_pair_dir(source, sshd().user_key);
  {
    CancelOnSecond cancel(*c.state, "down", second);
    std::string local = local_scratch();
    auto r = sftp_download(*c.state, "a", "down", source, local, cancel.log.sink());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "Cancelled");
    EXPECT_EQ(sha256_of(local + "/pair/" + first), sha256_of(source + "/" + first));
    EXPECT_LT(fs::file_size(local + "/pair/" + second), big);
    for (const auto& e : cancel.log.snapshot()) EXPECT_FALSE(e.record["done"].get<bool>());
  }
  {
    CancelOnSecond cancel(*c.state, "copy", second);
    std::string dst = remote_scratch();
    auto r = copy_between_servers(*c.state, "a", source, "b", dst, "copy", cancel.log.sink());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "Cancelled");
    EXPECT_EQ(sha256_of(dst + "/pair/" + first), sha256_of(source + "/" + first));
    // Here the copy differs from the upload and the download, which leave the partial file in
    // place.
    EXPECT_FALSE(fs::exists(dst + "/pair/" + second)) << "the partial copy is removed";
    for (const auto& e : cancel.log.snapshot()) EXPECT_FALSE(e.record["done"].get<bool>());
  }
  EXPECT_TRUE(c.state->jobs.empty()) << "every job id is unregistered";
}

}  // namespace
}  // namespace qv::test

// Uploads of a few MiB on loopback take tens of milliseconds; one that waits for a timer instead of
// the server's answer takes hundreds. Repeated uploads of small and mid-size files on one
// connection must never stall, and each must arrive whole. A stall is judged against the run's
// own uploads of the same size, so that a slow or loaded machine, which slows them all, is not
// taken for one; how fast an upload is belongs to bench/.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sftp_env.hpp"
#include "ssh/sftp/upload.hpp"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

TEST(SftpUploadStall, RepeatedUploadsNeverWaitForATimer) {
  struct Size {
    uint64_t bytes;
    int runs;
  };
  // A stall came now and then at 1-4 MiB; the small sizes cover the single-request path.
  const Size sizes[] = {{70000, 20}, {2 * 1024 * 1024, 20}, {4 * 1024 * 1024, 50}};
  // The stalls seen took 150 ms and more where the median was 10-40 ms: a stall is an upload
  // that took over ten times the median and over a floor that no scheduling hiccup reaches.
  constexpr long kTimesMedian = 10;
  constexpr long kFloorMs = 400;

  auto state = std::make_shared<SshState>();
  ASSERT_TRUE(connect_into(*state, "stall"));
  std::string local = local_scratch();
  std::string remote = remote_scratch();

  for (const Size& s : sizes) {
    std::string name = "f" + std::to_string(s.bytes);
    write_random(local + "/" + name, s.bytes);
    std::string want = sha256_of(local + "/" + name);
    std::vector<long> took;
    for (int i = 0; i < s.runs; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto up = sftp_upload(*state, "stall", "job-stall", local + "/" + name, remote, nullptr);
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - t0)
                    .count();
      ASSERT_TRUE(up.ok()) << up.error().display();
      took.push_back(ms);
      ASSERT_EQ(fs::file_size(remote + "/" + name), s.bytes);
      ASSERT_EQ(sha256_of(remote + "/" + name), want) << name << " run " << i;
    }
    std::vector<long> sorted = took;
    std::sort(sorted.begin(), sorted.end());
    const long median = sorted[sorted.size() / 2];
    const long bound = std::max(kTimesMedian * median, kFloorMs);
    std::string all;
    for (long ms : took) all += std::to_string(ms) + " ";
    for (size_t i = 0; i < took.size(); ++i)
      EXPECT_LE(took[i], bound) << name << " run " << i << " stalled (median " << median
                                << " ms); all runs (ms): " << all;
  }
}

}  // namespace
}  // namespace qv::test

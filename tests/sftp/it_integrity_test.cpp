// Bytes survive upload, download and copy between two connections, at the sizes around the
// server's request limit (261,120) and our chunk (262,144); the connection's SFTP session is
// reused, and replaced without an error when its server process dies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/base64.hpp"
#include "sftp_env.hpp"
#include "ssh/registry.hpp"
#include "ssh/sftp/copy_between.hpp"
#include "ssh/sftp/download.hpp"
#include "ssh/sftp/read_write.hpp"
#include "ssh/sftp/upload.hpp"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Counts over the whole server log, which other tests may have added to, so callers compare two
// counts and never use one alone. A log that cannot be opened counts as 0.
int subsystem_starts() {
  std::ifstream in(sshd().log);
  std::string line;
  int n = 0;
  while (std::getline(in, line))
    if (line.find("Starting session: subsystem 'sftp'") != std::string::npos) ++n;
  return n;
}

TEST(SftpIntegrity, UploadDownloadAndCopyKeepEveryByte) {
  // One below and exactly at the request limit, then one below, at and above the chunk. A full
  // chunk is 1,024 bytes over the limit, so it cannot travel in one request. The last size is 40
  // full chunks and 7 bytes, which makes a long run with a short tail. The empty file must still
  // be created.
  const uint64_t sizes[] = {0, 261119, 261120, 262143, 262144, 262145, 10 * 1024 * 1024 + 7};
  std::string src = local_scratch() + "/set";
  fs::create_directories(src);
  for (uint64_t s : sizes) write_random(src + "/f" + std::to_string(s), s);

  auto c = connect_two();
  ASSERT_TRUE(c.a && c.b);
  std::string remote = remote_scratch();
  ProgressLog up_log, down_log, copy_log;

  auto up = sftp_upload(*c.state, "a", "job-up", src, remote, up_log.sink());
  ASSERT_TRUE(up.ok()) << up.error().display();
  std::string down_dir = local_scratch();
  auto down = sftp_download(*c.state, "a", "job-down", remote + "/set", down_dir, down_log.sink());
  ASSERT_TRUE(down.ok()) << down.error().display();
  EXPECT_EQ(*down, down_dir + "/set");
  std::string copy_dir = remote_scratch();
  // The copy reads what the upload wrote, so the three transfers form a chain from one local
  // source.
  auto copied = copy_between_servers(*c.state, "a", remote + "/set", "b", copy_dir, "job-copy",
                                     copy_log.sink());
  ASSERT_TRUE(copied.ok()) << copied.error().display();
  EXPECT_EQ(*copied, copy_dir + "/set");

  for (uint64_t s : sizes) {
    std::string name = "/f" + std::to_string(s);
    // Each hash is compared with the local original and not with the previous step, so damage in
    // the upload cannot pass unnoticed through the later ones. The files are read straight from
    // disk, without SFTP.
    std::string want = sha256_of(src + name);
    EXPECT_EQ(sha256_of(remote + "/set" + name), want) << "upload " << s;
    EXPECT_EQ(sha256_of(down_dir + "/set" + name), want) << "download " << s;
    EXPECT_EQ(sha256_of(copy_dir + "/set" + name), want) << "copy " << s;
  }
  // The sizes add up to 11,794,438, and each direction must end with that number as both
  // transferred and total.
  uint64_t total = 0;
  for (uint64_t s : sizes) total += s;
  for (ProgressLog* log : {&up_log, &down_log, &copy_log}) {
    auto entries = log->snapshot();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(
        entries.back().record.dump(),
        Json({{"transferred", total}, {"total", total}, {"file", ""}, {"done", true}}).dump());
  }
  EXPECT_TRUE(c.state->jobs.empty());
}

// The session is judged in two ways: by the server's log, which shows how many SFTP subsystems
// were started, and by the handle kept in the connection, which must stay the same until the
// server process dies.
TEST(SftpIntegrity, OneSessionServesManyCommandsAndADeadOneIsReplaced) {
  auto state = std::make_shared<SshState>();
  auto conn = connect_into(*state, "reuse");
  ASSERT_TRUE(conn);
  std::string remote = remote_scratch();
  std::string data = base64_encode(std::string("hello"));

  // Taken after connecting, so the rise by one below shows that the first command starts the
  // session and that it starts only one.
  int before = subsystem_starts();
  ASSERT_TRUE(sftp_write(*state, "reuse", remote + "/x", data).ok());
  EXPECT_EQ(subsystem_starts(), before + 1);
  auto first = conn->sftp;
  for (int i = 0; i < 3; ++i) {
    auto r = sftp_read(*state, "reuse", remote + "/x", std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->data, data);
  }
  EXPECT_EQ(subsystem_starts(), before + 1) << "every command after the first reuses the session";
  EXPECT_EQ(conn->sftp, first);

  // At least one process must really have been killed, or the read below would prove nothing about
  // recovery.
  ASSERT_GE(kill_sftp_servers(), 1);
  // The dead session must be noticed and replaced inside this one call: the caller sees the data
  // and no error, the handle is new, and the log shows a second start.
  auto r = sftp_read(*state, "reuse", remote + "/x", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->data, data);
  EXPECT_NE(conn->sftp, first);
  EXPECT_EQ(subsystem_starts(), before + 2);
}

}  // namespace
}  // namespace qv::test

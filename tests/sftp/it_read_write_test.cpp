// Whole small files through sftp_read and sftp_write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/base64.hpp"
#include "sftp_env.hpp"
#include "ssh/sftp/read_write.hpp"

namespace qv::test {
namespace {

TEST(SftpReadWrite, ReadsUpToTheCap) {
  auto state = std::make_shared<SshState>();
  ASSERT_TRUE(connect_into(*state, "rw"));
  std::string dir = remote_scratch();
  write_random(dir + "/big", 3000000);
  write_random(dir + "/empty", 0);
  sh("chown -R " + sshd().user_key + ": '" + dir + "'");
  std::ifstream in(dir + "/big", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});

  // An absent cap means the whole file. want_bytes is what comes back, while size is the full
  // length on the server even when the data is cut.
  struct Case {
    std::string file;
    std::optional<uint64_t> cap;
    size_t want_bytes;
    uint64_t size;
    bool truncated;
  };
  // A cap of 2,097,152 cuts the 3,000,000 bytes and sets truncated. A cap of 0 is a real limit and
  // not a missing one: no data, but the size is still told. The empty file is not truncated, since
  // nothing was left out.
  const Case cases[] = {
      {"big", 2097152, 2097152, 3000000, true},
      {"big", std::nullopt, 3000000, 3000000, false},
      {"big", 0, 0, 3000000, true},
      {"empty", std::nullopt, 0, 0, false},
  };
  for (const auto& c : cases) {
    auto r = sftp_read(*state, "rw", dir + "/" + c.file, c.cap);
    ASSERT_TRUE(r.ok()) << r.error().display();
    // The expected text is always cut from the big file's bytes; for the empty file that is zero
    // bytes of it, so the row still holds.
    EXPECT_EQ(r->data, base64_encode(bytes.substr(0, c.want_bytes))) << c.file;
    EXPECT_EQ(r->size, c.size);
    EXPECT_EQ(r->truncated, c.truncated);
  }
  EXPECT_EQ(sftp_read_result_json({"", 0, false}).dump(),
            R"({"data":"","size":0,"truncated":false})");

  // This relies on the login user not being root.
  auto denied = sftp_read(*state, "rw", "/etc/shadow", std::nullopt);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().display(), "SFTP error: Permission denied");
  auto missing = sftp_read(*state, "rw", dir + "/none", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "SFTP error: No such file");
  auto nowhere = sftp_read(*state, "zz", dir + "/big", std::nullopt);
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().display(), "Not connected");
}

TEST(SftpReadWrite, WritesReplaceAndBadTextTouchesNothing) {
  auto state = std::make_shared<SshState>();
  ASSERT_TRUE(connect_into(*state, "rw"));
  std::string dir = remote_scratch();
  std::string path = dir + "/f";
  // Longer than two chunks of 262,144 bytes, so the write takes several steps.
  std::string big(600000, 'x');
  ASSERT_TRUE(sftp_write(*state, "rw", path, base64_encode(big)).ok());
  EXPECT_EQ(sh("cat '" + path + "'"), big);
  sh("chmod 640 '" + path + "'");
  // The new content is far shorter than the old. Without truncation the file would read "short"
  // followed by the rest of the x's.
  ASSERT_TRUE(sftp_write(*state, "rw", path, base64_encode(std::string("short"))).ok());
  EXPECT_EQ(sh("cat '" + path + "'"), "short");
  EXPECT_EQ(sh("stat -c %a '" + path + "'"), "640\n") << "an existing file keeps its mode";

  // A text cut off in the middle, one with a character outside the base64 alphabet, and one that
  // lacks only its padding: c2hvcnQ= would decode to "short", but without the equals sign it is
  // refused. Only the start of the message is compared.
  for (std::string bad : {"c2hvcn", "c2hv*nQ=", "c2hvcnQ"}) {
    auto r = sftp_write(*state, "rw", path, bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display().rfind("Invalid data: ", 0), 0u) << r.error().display();
  }
  // The file still holds the earlier content, so the text is decoded before the file is opened for
  // writing, which would have emptied it.
  EXPECT_EQ(sh("cat '" + path + "'"), "short");
  // Both the connection and the text are bad here. The answer is about the text, which shows the
  // order of the two checks.
  auto bad_first = sftp_write(*state, "nowhere", path, "!!");
  EXPECT_EQ(bad_first.error().display().rfind("Invalid data: ", 0), 0u) << "checked first";

  ASSERT_TRUE(sftp_write(*state, "rw", path, "").ok());
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  // The text is valid base64, so the refusal comes from the server.
  auto denied = sftp_write(*state, "rw", "/etc/qv-not-allowed", "YQ==");
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().display(), "SFTP error: Permission denied");

  // Every write to /dev/full fails on the server; the close comes right behind the writes, and
  // the failure must still be what the call answers.
  auto full = sftp_write(*state, "rw", "/dev/full", base64_encode(big));
  ASSERT_FALSE(full.ok());
  // Only the kind of error is compared; the text is printed if it differs.
  EXPECT_EQ(full.error().kind(), AppError::Kind::Io) << full.error().display();
}

}  // namespace
}  // namespace qv::test

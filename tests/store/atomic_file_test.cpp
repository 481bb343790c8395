// Replacing a catalogue file through its temporary file.
#include <gtest/gtest.h>

#include "store/atomic_file.hpp"
#include "store_test_support.hpp"

namespace qv {
namespace {

// The suffix goes after the existing extension, so "servers.json" gives "servers.json.tmp", and
// any folder part stays in front.
TEST(AtomicFile, TemporaryNameReplacesTheExtension) {
  EXPECT_EQ(temp_path_for("/d/servers.json"), "/d/servers.json.tmp");
  EXPECT_EQ(temp_path_for("/d/known_hosts.json"), "/d/known_hosts.json.tmp");
  EXPECT_EQ(temp_path_for("servers.json"), "servers.json.tmp");
}

TEST(AtomicFile, ReplacesTheTargetAndTruncatesAStaleTemporaryFile) {
  test::TempDir dir;
  test::write_file(dir / "servers.json", "old content that is long");
  // Being longer than "[]", this text would leave bytes behind in the target if the temporary file
  // were opened without truncation.
  test::write_file(dir / "servers.json.tmp", "a stale temporary file, longer than the new text");
  ASSERT_TRUE(replace_file_contents(dir / "servers.json", "[]"));
  EXPECT_EQ(test::read_file(dir / "servers.json"), "[]");
  EXPECT_FALSE(std::filesystem::exists(dir / "servers.json.tmp"));

  // A file name without a folder part works in the current directory.
  auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back before the assertion,
  // which can leave the test early.
  std::filesystem::current_path(dir.path());
  Status s = replace_file_contents("known_hosts.json", "{}");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(test::read_file(dir / "known_hosts.json"), "{}");
}

TEST(AtomicFile, FailedRenameIsAnIoErrorAndLeavesTheTemporaryFile) {
  test::TempDir dir;
  // A non-empty folder in place of the target cannot be renamed over.
  std::filesystem::create_directories(dir / "servers.json" / "inside");
  Status s = replace_file_contents(dir / "servers.json", "[]");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), AppError::Kind::Io);
  EXPECT_TRUE(s.error().display().starts_with("I/O error: ")) << s.error().display();
  // The complete new text is in the temporary file, so the write had finished when the rename
  // failed.
  EXPECT_EQ(test::read_file(dir / "servers.json.tmp"), "[]");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "servers.json" / "inside"));
}

TEST(AtomicFile, MissingFolderIsAnIoErrorWithTheSystemText) {
  test::TempDir dir;
  // The folder "gone" is not created first, so this expects the replacement to report it missing
  // instead of creating it.
  Status s = replace_file_contents(dir / "gone" / "servers.json", "[]");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "I/O error: No such file or directory");
}

}  // namespace
}  // namespace qv

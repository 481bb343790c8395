// The job's pid line and the stop script's report.
#include <gtest/gtest.h>

#include "ssh/job_process.hpp"

namespace qv {
namespace {

// Feeds JobPidReader stdout cut at awkward points, and gives parse_stop_output whole reports. The
// reader takes chunks through stdout_chunk, passes on to its callback what is not the pid line,
// and is flushed after the last chunk so that an unfinished line such as "plain" has come out too.
TEST(JobPidReader, TakesThePidLineOutWhateverTheChunksAndPassesTheRestOn) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::optional<long> pid;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"one chunk", {"__qv_job_pid__ 4242\nhello\n"}, 4242, "hello\n"},
      {"split in the mark", {"__qv_jo", "b_pid__ 17", "\nx"}, 17, "x"},
      {"login shell chatter first",
       {"motd line\n", "__qv_job_pid__ 99\nout"},
       99,
       "motd line\nout"},
      {"no pid line, command ended", {"plain"}, std::nullopt, "plain"},
      {"a pid that is no pid", {"__qv_job_pid__ 1x\nrest"}, std::nullopt, "rest"},
      {"the mark later in the output is output",
       {"__qv_job_pid__ 5\n__qv_job_pid__ 6\n"},
       5,
       "__qv_job_pid__ 6\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string out;
    JobPidReader r([&](std::string_view b) { out += b; });
    for (const std::string& c : k.chunks) r.stdout_chunk(c);
    r.flush();
    EXPECT_EQ(r.pid(), k.pid);
    EXPECT_EQ(out, k.out);
    EXPECT_TRUE(r.settled());
  }
}

TEST(JobPidReader, OutputWithoutALineEndIsNotHeldForEver) {
  std::string out;
  JobPidReader r([&](std::string_view b) { out += b; });
  // No line feed and no flush here: the reader has to stop waiting for a line end by itself and
  // let the bytes through.
  r.stdout_chunk(std::string(70000, 'y'));
  EXPECT_TRUE(r.settled());
  EXPECT_EQ(out.size(), 70000u);
  r.stdout_chunk("__qv_job_pid__ 3\n");
  // A settled reader no longer looks for the mark, so even a well-formed pid line leaves the pid
  // empty.
  EXPECT_EQ(r.pid(), std::nullopt);
}

TEST(StopOutput, GoneLeftOrNeither) {
  auto gone = parse_stop_output("gone\n");
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->empty());
  // The space before the line feed is not part of the command, so "left 813 " yields an empty one.
  auto left = parse_stop_output("left 812 sleep 4000 \nleft 813 \n");
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 2u);
  EXPECT_EQ((*left)[0].pid, 812);
  EXPECT_EQ((*left)[0].command, "sleep 4000");
  EXPECT_EQ((*left)[1].command, "");
  // No value means the report was not understood, which differs from the empty list that "gone"
  // gives.
  EXPECT_FALSE(parse_stop_output(""));
  EXPECT_FALSE(parse_stop_output("sh: 1: awk: not found\n"));
}

}  // namespace
}  // namespace qv

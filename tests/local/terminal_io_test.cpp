// Window sizes and the shape of output on a local terminal.
#include <gtest/gtest.h>

#include <string>

#include "local_term_fixture.hpp"
#include "shell/outbox.hpp"

namespace qv::testing {
namespace {

TEST_F(LocalTermTest, SizesReachTheTerminalWithZeroRaisedToOne) {
  struct Case {
    uint32_t open_cols, open_rows;
    std::string at_open;
    uint32_t cols, rows;
    std::string after_resize;
  };
  const Case cases[] = {
      {80, 24, "24 80", 132, 43, "43 132"},
      {0, 0, "1 1", 0, 7, "7 1"},
      {100, 30, "30 100", 50, 0, "1 50"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.open_cols) + "x" + std::to_string(c.open_rows));
    OpenTerm t = open("size-" + std::to_string(n++), c.open_cols, c.open_rows);
    type(t, "printf '[%s]=%s\\n' size \"$(stty size)\"\n");
    EXPECT_EQ(await_value(t, "size"), c.at_open);
    Status st = local_term_resize(*state_, t.id, c.cols, c.rows);
    ASSERT_TRUE(st.ok()) << st.error().display();
    type(t, "printf '[%s]=%s\\n' resized \"$(stty size)\"\n");
    EXPECT_EQ(await_value(t, "resized"), c.after_resize);
    type(t, "exit\n");
    await_exits(t.id);
  }
}

TEST_F(LocalTermTest, LargeOutputArrivesInOrderInBoundedChunks) {
  OpenTerm t = open("burst");
  type(t, "seq 100000 299999; exit\n");
  await_exits(t.id);
  const std::string& out = page_.output(t.channel);
  // The typed line is echoed before the output starts, and the prompt may sit in front of it.
  size_t pos = out.find("100000\r\n100001\r\n");
  ASSERT_NE(pos, std::string::npos) << out.substr(0, 400);
  for (int expected = 100000; expected <= 299999; ++expected) {
    std::string line = std::to_string(expected) + "\r\n";
    ASSERT_EQ(out.compare(pos, line.size(), line), 0)
        << "at " << expected << ": " << out.substr(pos, 40);
    pos += line.size();
  }
  // Reads of at most 16 KiB, joined while they wait for the page into messages of a bounded size.
  for (size_t size : page_.chunk_sizes(t.channel)) {
    EXPECT_GT(size, 0u);
    EXPECT_LE(size, Outbox::kJoinBytes);
  }
}

TEST_F(LocalTermTest, InputIsTheUtf8BytesOfTheText) {
  OpenTerm t = open("utf8");
  type(t, "printf '[%s]=%s\\n' hex \"$(printf '%s' 'grüße ✓' | od -An -tx1 | tr -d ' \\n')\"\n");
  EXPECT_EQ(await_value(t, "hex"), "6772c3bcc39f6520e29c93");
  type(t, "exit\n");
  await_exits(t.id);
}

}  // namespace
}  // namespace qv::testing

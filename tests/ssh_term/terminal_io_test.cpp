// What an SSH terminal runs, what it is told about its size, and what reaches the page.
#include <gtest/gtest.h>

#include "ssh_term_fixture.hpp"

namespace qv::test {
namespace {

TEST_F(SshTermTest, BlankOrMissingCommandStartsTheLoginShellOtherwiseItRunsAsGiven) {
  struct Case {
    std::string id;
    std::optional<std::string> command;
  };
  // A login shell's argument zero starts with "-".
  const Case shells[] = {{"none", std::nullopt}, {"empty", ""}, {"blanks", " \t \n "}};
  for (const auto& c : shells) {
    SCOPED_TRACE(c.id);
    OpenTerm t = open(c.id, c.command);
    type(t, "printf '[%s]=%s\\n' zero \"$0\" term \"$TERM\"\n");
    EXPECT_EQ(await_value(t, "zero"), "-bash");
    EXPECT_EQ(await_value(t, "term"), "xterm-256color");
    term_close(*c_.state, t.id);
  }

  // The command reaches the server's shell unchanged, leading blanks included, and runs with the
  // pseudo-terminal.
  const std::string command =
      "  printf '[%s]=<%s>\\n' cmd \"$BASH_EXECUTION_STRING\" tty \"$(tty)\" term \"$TERM\"";
  OpenTerm t = open("exec", command);
  await_exits(t.id);
  EXPECT_EQ(page_.value(t.channel, "cmd"), "<" + command + ">");
  EXPECT_TRUE(page_.value(t.channel, "tty").value_or("").starts_with("</dev/pts/"))
      << page_.output(t.channel);
  EXPECT_EQ(page_.value(t.channel, "term"), "<xterm-256color>");
}

TEST_F(SshTermTest, SizeAtOpenAndEveryResizeReachTheRemoteTerminal) {
  OpenTerm t = open("sized", std::nullopt, 123, 45);
  type(t, "printf '[%s]=%s\\n' size \"$(stty size)\"\n");
  EXPECT_EQ(await_value(t, "size"), "45 123");

  struct Case {
    uint32_t cols, rows;
    std::string stty;
  };
  // Sent as given: a width of 0 stays 0.
  const Case cases[] = {{200, 50, "50 200"}, {0, 25, "25 0"}, {80, 1, "1 80"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stty);
    Status st = term_resize(*c_.state, t.id, c.cols, c.rows);
    ASSERT_TRUE(st.ok()) << st.error().display();
    // The window change travels ahead of the line typed after it.
    size_t from = page_.output(t.channel).size();
    type(t, "printf '[%s]=%s\\n' size \"$(stty size)\"\n");
    EXPECT_EQ(await_value(t, "size", from), c.stty);
  }
}

TEST_F(SshTermTest, TypedTextArrivesAsItsUtf8Bytes) {
  OpenTerm t = open("utf8");
  // The shell echoes the bytes it gets in hex, so nothing depends on its locale. The text goes
  // once `head` is reading, after the shell has left its line editor.
  type(t,
       "printf '[%s]=%s\\n' ready go; "
       "printf '[%s]=%s\\n' hex \"$(head -c 9 | od -An -tx1 | tr -d ' \\n')\"\n");
  EXPECT_EQ(await_value(t, "ready"), "go");
  type(t, "ä€😀\n");
  EXPECT_EQ(await_value(t, "hex"), "c3a4e282acf09f9880");
}

TEST_F(SshTermTest, LongOutputArrivesCompleteAndInOrder) {
  // Far more than the channel's inbox holds, so the session loop holds back and resumes.
  OpenTerm t = open("long", "seq 1 1500000; printf '[%s]=%s\\n' end reached");
  // 12 MB through the test page takes tens of seconds on a loaded 2-core machine.
  await_exits(t.id, 1, std::chrono::seconds(300));
  std::string expected;
  for (int i = 1; i <= 1500000; ++i) expected += std::to_string(i) + "\r\n";
  expected += "[end]=reached\r\n";
  const std::string& out = page_.output(t.channel);
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
  expect_output_then_one_exit(t);
}

}  // namespace
}  // namespace qv::test

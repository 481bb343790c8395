// How a local terminal ends: by itself, by close, with a background process still on it, and
// when its id is used again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "local_term_fixture.hpp"

namespace qv::testing {
namespace {

// The last output comes before the one announcement, and the terminal is gone once it arrives.
void expect_output_then_exit(const PageRecorder& page, const OpenTerm& t) {
  bool exited = false;
  for (const auto& m : page.messages()) {
    if (m.kind == PageMessage::Kind::TermExit && m.term_id == t.id) {
      EXPECT_FALSE(exited) << "second term-exit for " << t.id;
      exited = true;
    }
    if (m.kind == PageMessage::Kind::Data && m.channel == t.channel) {
      EXPECT_FALSE(exited) << "output after term-exit: " << m.bytes;
    }
  }
  EXPECT_TRUE(exited);
}

TEST_F(LocalTermTest, ShellThatExitsDeliversItsOutputThenOneAnnouncement) {
  struct Case {
    std::string shell;
    std::string line;
  };
  const Case cases[] = {
      {"/bin/bash", "printf '[%s]=%s\\n' last done; exit 3\n"},
      {"/bin/sh", "printf '[%s]=%s\\n' last done; exit 3\n"},
      // The background job keeps the terminal open until it ends; its output still counts.
      {"/bin/bash", "(sleep 2; printf '[%s]=%s\\n' last done) & exit\n"},
      {"/bin/sh", "(sleep 2; printf '[%s]=%s\\n' last done) & exit\n"},
      {"/bin/bash", "sleep 2 & printf '[%s]=%s\\n' last done; exit\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell + ": " + c.line);
    set_env("SHELL", c.shell);
    OpenTerm t = open("exit-" + std::to_string(n++));
    type(t, c.line);
    await_exits(t.id);
    EXPECT_TRUE(page_.value(t.channel, "last") == "done") << page_.output(t.channel);
    expect_output_then_exit(page_, t);
    EXPECT_EQ(local_term_write(*state_, t.id, "echo\n").error().display(), "Terminal closed");
    EXPECT_EQ(local_term_resize(*state_, t.id, 100, 30).error().display(), "Terminal closed");
    local_term_close(*state_, t.id);  // after the end: harmless
  }
}

TEST_F(LocalTermTest, CloseHangsUpAndTheEndIsAnnouncedOnce) {
  const std::string shells[] = {"/bin/bash", "/bin/sh"};
  int n = 0;
  for (const auto& shell : shells) {
    SCOPED_TRACE(shell);
    set_env("SHELL", shell);
    OpenTerm t = open("close-" + std::to_string(n++));
    type(t, "printf '[%s]=%s\\n' ready yes\n");
    EXPECT_EQ(await_value(t, "ready"), "yes");
    local_term_close(*state_, t.id);
    // Gone from the map at once, announced when the shell has ended.
    EXPECT_EQ(local_term_write(*state_, t.id, "echo\n").error().display(), "Terminal closed");
    await_exits(t.id);
    local_term_close(*state_, t.id);
    local_term_close(*state_, "never-opened");
    expect_output_then_exit(page_, t);
  }
  // Closing ids that are not (or no longer) open announced nothing.
  OpenTerm last = open("last");
  type(last, "exit\n");
  await_exits(last.id);
  EXPECT_EQ(page_.exits("never-opened"), 0u);
  for (const auto& t : opened_) EXPECT_EQ(page_.exits(t.id), 1u) << t.id;
}

// A shell busy with a program that reads nothing, its terminal in raw mode so that typed input
// is not thrown away but fills the terminal: a large write blocks. Closing must still hang the
// shell up rather than queue behind that write.
TEST_F(LocalTermTest, CloseIsNotHeldUpByAWriteTheShellDoesNotRead) {
  set_env("SHELL", "/bin/bash");
  OpenTerm t = open("stuck");
  type(t, "stty raw -echo; printf '[%s]=%s\\r\\n' raw on; sleep 1000\n");
  ASSERT_EQ(await_value(t, "raw"), "on");

  struct Flags {
    std::atomic<pid_t> writer_tid{0};
    std::atomic<bool> close_done{false};
  };
  auto flags = std::make_shared<Flags>();
  auto state = state_;
  std::thread([flags, state] {
    flags->writer_tid = ::gettid();
    (void)local_term_write(*state, "stuck", std::string(8 << 20, 'x'));
  }).detach();
  // Close only once the writer sits in write(2) (system call 1) with the terminal full.
  auto in_write = [&] {
    pid_t tid = flags->writer_tid;
    if (tid == 0) return false;
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string nr;
    return f >> nr && nr == "1";
  };
  ASSERT_TRUE(page_.wait_for(in_write));
  std::thread([flags, state] {
    local_term_close(*state, "stuck");
    flags->close_done = true;
  }).detach();

  EXPECT_TRUE(page_.wait_for([&] { return flags->close_done.load(); }));
  await_exits(t.id);
  // (The blocked write itself is not woken by Linux when the terminal side closes with its input
  // full; that thread stays parked, holding nothing the rest of the test needs.)
}

// A terminal whose shell is gone but whose output still runs (a background process that ignores
// the hang-up holds the terminal) while the view opens a new shell under the same id: the old
// reader's end must neither remove nor disturb the new terminal.
TEST_F(LocalTermTest, EndOfAnOldTerminalLeavesTheNewOneUnderTheSameId) {
  enum class Reopen { AfterClose, ReplacingOpenEntry };
  std::string gate = home_ + "/gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  for (Reopen how : {Reopen::AfterClose, Reopen::ReplacingOpenEntry}) {
    SCOPED_TRACE(how == Reopen::AfterClose ? "after close" : "replacing the open entry");
    const std::string id = how == Reopen::AfterClose ? "reused-a" : "reused-b";
    OpenTerm old_term = open(id);
    type(old_term, "(trap '' HUP; printf '[%s]=%s\\n' bg ready; exec cat gate >/dev/null) &\n");
    ASSERT_EQ(await_value(old_term, "bg"), "ready");

    // Closing hangs the old shell up; replacing ends its input. Either way it is gone while the
    // background process keeps the old output open.
    if (how == Reopen::AfterClose) local_term_close(*state_, id);
    OpenTerm new_term = open(id);
    type(new_term, "printf '[%s]=%s\\n' new one\n");
    EXPECT_EQ(await_value(new_term, "new"), "one");
    EXPECT_EQ(page_.exits(id), 0u);

    // Let the background process go: the old output ends and is announced.
    int fd = ::open(gate.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ::close(fd);
    await_exits(id, 1);

    // The new terminal is still registered and working.
    size_t seen = page_.output(new_term.channel).size();
    Status st = local_term_write(*state_, id, "printf '[%s]=%s\\n' new two\n");
    ASSERT_TRUE(st.ok()) << st.error().display();
    EXPECT_EQ(await_value(new_term, "new", seen), "two");
    EXPECT_TRUE(local_term_resize(*state_, id, 90, 20).ok());

    local_term_close(*state_, id);
    await_exits(id, 2);
  }
}

}  // namespace
}  // namespace qv::testing

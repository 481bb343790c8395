// What the started shell sees: login shell, environment, directory, signals and descriptors;
// and what a shell that cannot start leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "local_term_fixture.hpp"

namespace qv::testing {
namespace {

using Opt = std::optional<std::string>;

TEST_F(LocalTermTest, StartsLoginShellWithColourTerminalAndLocaleRules) {
  struct LocaleCase {
    Opt lang, lc_all;       // in the core's environment
    std::string seen_lang;  // in the shell, "unset" when absent
    std::string seen_lc_all;
  };
  const LocaleCase locales[] = {
      {std::nullopt, std::nullopt, "en_US.UTF-8", "unset"},
      {"", std::nullopt, "", "unset"},
      {std::nullopt, "C.UTF-8", "unset", "C.UTF-8"},
      {"C.UTF-8", std::nullopt, "C.UTF-8", "unset"},
  };
  const std::string shells[] = {"/bin/bash", "/bin/sh"};
  // The core's own directory and PWD are elsewhere: the shell starts at home all the same.
  set_env("PWD", "/");
  set_env("TERM", "dumb");
  int n = 0;
  for (const auto& shell : shells) {
    for (const auto& c : locales) {
      SCOPED_TRACE(shell + " LANG=" + c.lang.value_or("(unset)") +
                   " LC_ALL=" + c.lc_all.value_or("(unset)"));
      set_env("SHELL", shell);
      set_env("LANG", c.lang);
      set_env("LC_ALL", c.lc_all);
      OpenTerm t = open("env-" + std::to_string(n++));
      type(t,
           "printf '[%s]=%s\\n' zero \"$0\" term \"$TERM\" colorterm \"$COLORTERM\" "
           "lang \"${LANG-unset}\" lcall \"${LC_ALL-unset}\" pwd \"$PWD\" cwd \"$(pwd -P)\"; "
           "exit\n");
      EXPECT_EQ(await_value(t, "zero"), "-" + std::filesystem::path(shell).filename().string());
      EXPECT_EQ(await_value(t, "term"), "xterm-256color");
      EXPECT_EQ(await_value(t, "colorterm"), "truecolor");
      EXPECT_EQ(await_value(t, "lang"), c.seen_lang);
      EXPECT_EQ(await_value(t, "lcall"), c.seen_lc_all);
      EXPECT_EQ(await_value(t, "pwd"), home_);
      EXPECT_EQ(await_value(t, "cwd"), home_);
      await_exits(t.id);
    }
  }
}

TEST_F(LocalTermTest, WithoutShellVariableRunsTheAccountShell) {
  set_env("SHELL", std::nullopt);
  OpenTerm t = open("account-shell");
  type(t, "printf '[%s]=%s\\n' zero \"$0\"; exit\n");
  // root's account shell here is /bin/bash; any executable account shell would do.
  std::string zero = await_value(t, "zero");
  EXPECT_TRUE(zero == "-bash" || zero == "-sh") << zero;
  await_exits(t.id);
}

// The core runs inside a GUI process that ignores and blocks signals for itself and holds
// descriptors of its own, some without close-on-exec, and other terminals' ptys.
TEST_F(LocalTermTest, ShellInheritsNoSignalStateAndNoDescriptors) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe, old_int;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &old_int), 0);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);  // no close-on-exec on purpose

  set_env("SHELL", "/bin/bash");
  OpenTerm first = open("first");
  OpenTerm second = open("second");

  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGINT, &old_int, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::close(leaky[0]);
  ::close(leaky[1]);

  // A program the shell starts reports what it inherited (run in the foreground: subshells of
  // command substitution ignore the job-control signals by themselves).
  type(second, "printf '[%s]=%s\\n' pid $$ tty \"$(tty)\"\n");
  std::string pid = await_value(second, "pid");
  std::string tty = await_value(second, "tty");
  type(second, "sed -n 's/^\\(Sig[A-Z][a-z]*\\):\\t/[\\1]=/p' /proc/self/status\n");
  EXPECT_EQ(await_value(second, "SigBlk"), "0000000000000000");
  EXPECT_EQ(await_value(second, "SigIgn"), "0000000000000000");

  // The shell itself holds its own terminal and nothing else of ours: not the pipe, not the
  // first terminal's controlling or terminal side.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec) continue;  // closed while listing
    EXPECT_TRUE(target == tty || target == "/dev/tty")
        << entry.path() << " -> " << target << " (own terminal " << tty << ")";
  }

  // With nothing of the first terminal held elsewhere, its end is still seen and announced.
  type(first, "exit\n");
  await_exits(first.id);
  EXPECT_EQ(page_.exits(second.id), 0u);
  EXPECT_TRUE(local_term_write(*state_, second.id, "exit\n").ok());
  await_exits(second.id);
}

TEST_F(LocalTermTest, ShellThatCannotStartIsReportedAndLeavesNothing) {
  std::string not_executable = home_ + "/not-a-shell";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  struct Case {
    std::string shell;
    std::string error;
  };
  const Case cases[] = {
      {"/nonexistent", "failed to spawn /nonexistent: No such file or directory"},
      {not_executable, "failed to spawn " + not_executable + ": Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    set_env("SHELL", c.shell);
    Channel failed = page_.new_channel();
    Status st = local_term_open(state_, "broken", 80, 24,
                                term_output_to_page(failed, page_.events(), "broken"));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().display(), c.error);
    EXPECT_EQ(get_local_terminal(*state_, "broken").error().display(), "Terminal closed");
    // The child that failed to exec has been reaped.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // A working shell under the same id then ends with the only announcement for that id, and
    // the failed open's channel never carried anything.
    set_env("SHELL", "/bin/sh");
    OpenTerm t = open("broken");
    type(t, "exit\n");
    await_exits("broken", opened_.size());
    ASSERT_TRUE(page_.wait_for([] { return true; }));
    EXPECT_EQ(page_.exits("broken"), opened_.size());
    EXPECT_TRUE(page_.output(failed.id()).empty());
  }
}

}  // namespace
}  // namespace qv::testing

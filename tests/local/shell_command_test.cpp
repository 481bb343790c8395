// How the login shell, its environment and the window size are chosen, without starting one.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "local/pty_window.hpp"
#include "local/shell_command.hpp"

namespace qv {
namespace {

using Opt = std::optional<std::string>;

// SHELL wins whenever it is set and not empty, without a check that it can run. The account's
// shell is used only if it exists and is executable; otherwise /bin/sh is the last resort.
TEST(LoginShell, ComesFromShellThenAccountThenBinSh) {
  struct Case {
    Opt shell_env;
    Opt account_shell;
    std::string expected;
  };
  const Case cases[] = {
      {"/bin/bash", "/bin/sh", "/bin/bash"},
      // A SHELL that cannot run is still the user's choice; starting it fails visibly.
      {"/nonexistent", "/bin/bash", "/nonexistent"},
      {std::nullopt, "/bin/bash", "/bin/bash"},
      {"", "/bin/bash", "/bin/bash"},
      {std::nullopt, "/nonexistent/shell", "/bin/sh"},
      {std::nullopt, "/etc/passwd", "/bin/sh"},  // exists, not executable
      {std::nullopt, std::nullopt, "/bin/sh"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_login_shell(c.shell_env, c.account_shell), c.expected)
        << "SHELL=" << c.shell_env.value_or("(unset)")
        << " account=" << c.account_shell.value_or("(none)");
  }
  // The leading dash in argv[0] is the Unix convention that tells a shell to act as a login shell.
  // Only the last path component follows it, and a bare name works too.
  EXPECT_EQ(login_argv0("/bin/bash"), "-bash");
  EXPECT_EQ(login_argv0("/usr/local/bin/fish"), "-fish");
  EXPECT_EQ(login_argv0("zsh"), "-zsh");
}

// Tells an absent variable (nullopt) from an empty one (""). A name listed twice fails the test,
// because programs differ in which of two entries they read.
Opt lookup(const std::vector<std::string>& env, const std::string& name) {
  Opt found;
  for (const auto& e : env) {
    // The "=" belongs to the prefix, so that looking up LANG does not match LANGUAGE=fr.
    if (e.starts_with(name + "=")) {
      EXPECT_FALSE(found.has_value()) << name << " appears twice";
      found = e.substr(name.size() + 1);
    }
  }
  return found;
}

TEST(ShellEnvironment, SetsColourTerminalAndLangOnlyWithoutALocale) {
  struct Case {
    std::vector<std::string> core;
    Opt lang;
    Opt lc_all;
  };
  // The default LANG is added only if neither LANG nor LC_ALL is present. Presence decides, not
  // content: "LANG=" stays empty and "LC_ALL=" keeps LANG absent, whereas LANGUAGE and LC_CTYPE do
  // not hold the default back. In the last row, two TERM entries must end up as one.
  const Case cases[] = {
      {{"PATH=/usr/bin"}, "en_US.UTF-8", std::nullopt},
      {{"LANG="}, "", std::nullopt},
      {{"LC_ALL=C.UTF-8"}, std::nullopt, "C.UTF-8"},
      {{"LC_ALL="}, std::nullopt, ""},
      {{"LANG=de_DE.UTF-8", "LC_ALL=C"}, "de_DE.UTF-8", "C"},
      {{"LANGUAGE=fr", "LC_CTYPE=C.UTF-8"}, "en_US.UTF-8", std::nullopt},
      {{"TERM=dumb", "COLORTERM=24bit", "TERM=vt100", "LANG=C"}, "C", std::nullopt},
  };
  for (const auto& c : cases) {
    auto env = shell_environment(c.core);
    std::string label = ::testing::PrintToString(c.core);
    EXPECT_EQ(lookup(env, "TERM"), "xterm-256color") << label;
    EXPECT_EQ(lookup(env, "COLORTERM"), "truecolor") << label;
    EXPECT_EQ(lookup(env, "LANG"), c.lang) << label;
    EXPECT_EQ(lookup(env, "LC_ALL"), c.lc_all) << label;
    for (const auto& e : c.core) {
      // These two are replaced by fixed values; every other entry must survive unchanged.
      if (e.starts_with("TERM=") || e.starts_with("COLORTERM=")) continue;
      EXPECT_NE(std::find(env.begin(), env.end(), e), env.end()) << e << " lost from " << label;
    }
  }
}

TEST(CellWindow, RaisesZeroAndKeepsSixteenBits) {
  struct Case {
    uint32_t cols, rows;
    unsigned short ws_col, ws_row;
  };
  // Values above 65535 are capped, not truncated: cut to 16 bits, 70000 would become 4464 and 1u
  // << 31 would become 0, the very size that is raised to 1.
  const Case cases[] = {
      {80, 24, 80, 24},
      {0, 0, 1, 1},
      {0, 40, 1, 40},
      {65535, 65535, 65535, 65535},
      {70000, 1u << 31, 65535, 65535},
  };
  for (const auto& c : cases) {
    auto ws = cell_window(c.cols, c.rows);
    EXPECT_EQ(ws.ws_col, c.ws_col) << c.cols << "x" << c.rows;
    EXPECT_EQ(ws.ws_row, c.ws_row) << c.cols << "x" << c.rows;
    // Only cell counts are given, so the pixel fields must be zero and not left uninitialised.
    EXPECT_EQ(ws.ws_xpixel, 0);
    EXPECT_EQ(ws.ws_ypixel, 0);
  }
}

}  // namespace
}  // namespace qv

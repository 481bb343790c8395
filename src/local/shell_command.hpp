#pragma once
// What a local terminal runs: the user's login shell, its argument zero, environment and
// starting directory, all prepared before the fork so the child only makes system calls.
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct ShellCommand {
  std::string path;
  std::string argv0;
  std::vector<std::string> env;  // "NAME=value" entries
  std::string cwd;               // empty: keep the core's directory
};

// SHELL when it names a program; otherwise the account's shell when that file is executable,
// else /bin/sh. An empty SHELL names nothing and counts as unset.
std::string choose_login_shell(const std::optional<std::string>& shell_env,
                               const std::optional<std::string>& account_shell);

// "-" followed by the file name, which makes the shell a login shell.
std::string login_argv0(const std::string& shell_path);

// The core's environment with TERM and COLORTERM set for a colour terminal, and a UTF-8 LANG
// only when the core has no locale of its own (neither LANG nor LC_ALL present, even empty).
std::vector<std::string> shell_environment(const std::vector<std::string>& core_env);

// The command for this process's user and environment.
ShellCommand login_shell_command();

}  // namespace qv

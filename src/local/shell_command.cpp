/*
 * Builds the full description of a login shell from the process environment and the user's account
 * record. login_shell_command picks the program first, because argument zero is derived from its
 * path, then copies environ into a vector and edits only that copy, and last settles the starting
 * directory.
 */
#include "local/shell_command.hpp"

#include <pwd.h>
#include <unistd.h>

#include <string_view>

extern char** environ;

namespace qv {
namespace {

bool has_name(std::string_view entry, std::string_view name) {
  // The size test comes first so that the index stays in range. Requiring '=' right after the name
  // keeps "LANG" from matching "LANGUAGE=en".
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

void set_var(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  bool replaced = false;
  for (auto it = env.begin(); it != env.end();) {
    if (has_name(*it, name)) {
      // Keep one entry: a duplicated name in the core's environment must not shadow ours.
      if (!replaced) {
        *it = entry;
        replaced = true;
        ++it;
      } else {
        // erase returns the entry after the removed one, so this branch must not advance the
        // iterator as well.
        it = env.erase(it);
      }
    } else {
      ++it;
    }
  }
  if (!replaced) env.push_back(std::move(entry));
}

bool present(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& e : env)
    if (has_name(e, name)) return true;
  return false;
}

std::optional<std::string> env_value(const char* name) {
  const char* v = ::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

struct Account {
  std::optional<std::string> shell;
  std::optional<std::string> home;
};

Account account_of_this_user() {
  Account a;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // A user without an account record gives 0 with a null `found`, so both are tested. The strings
  // in pw point into buf and are copied into the Account before buf goes away; on failure both
  // fields stay empty.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found) {
    if (pw.pw_shell && *pw.pw_shell) a.shell = pw.pw_shell;
    if (pw.pw_dir && *pw.pw_dir) a.home = pw.pw_dir;
  }
  return a;
}

}  // namespace

std::string choose_login_shell(const std::optional<std::string>& shell_env,
                               const std::optional<std::string>& account_shell) {
  if (shell_env && !shell_env->empty()) return *shell_env;
  if (account_shell && !account_shell->empty() && ::access(account_shell->c_str(), X_OK) == 0)
    return *account_shell;
  return "/bin/sh";
}

std::string login_argv0(const std::string& shell_path) {
  auto slash = shell_path.find_last_of('/');
  // "/usr/bin/zsh" has its last slash at 8 and gives "-zsh"; a bare "zsh" gives the same.
  return "-" + (slash == std::string::npos ? shell_path : shell_path.substr(slash + 1));
}

std::vector<std::string> shell_environment(const std::vector<std::string>& core_env) {
  std::vector<std::string> env = core_env;
  set_var(env, "TERM", "xterm-256color");
  set_var(env, "COLORTERM", "truecolor");
  if (!present(core_env, "LANG") && !present(core_env, "LC_ALL"))
    set_var(env, "LANG", "en_US.UTF-8");
  return env;
}

ShellCommand login_shell_command() {
  Account account = account_of_this_user();
  ShellCommand cmd;
  cmd.path = choose_login_shell(env_value("SHELL"), account.shell);
  cmd.argv0 = login_argv0(cmd.path);
  std::vector<std::string> core_env;
  for (char** e = environ; e && *e; ++e) core_env.emplace_back(*e);
  cmd.env = shell_environment(core_env);
  auto home = env_value("HOME");
  // An unset, empty or relative HOME falls through to the account's directory. With neither, cwd
  // stays empty.
  if (home && home->starts_with('/'))
    cmd.cwd = *home;
  else if (account.home)
    cmd.cwd = *account.home;
  return cmd;
}

}  // namespace qv

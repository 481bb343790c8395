#include "local/pty_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "local/pty_window.hpp"
#include "local/sys_text.hpp"

namespace qv {
namespace {

AppError pty_failure(int err) {
  return AppError::msg("failed to openpty: " + sys_text(err));
}

AppError spawn_failure(const std::string& path, int err) {
  return AppError::msg("failed to spawn " + path + ": " + sys_text(err));
}

// The child's descriptors 0 to 2 are taken over by the terminal, so anything it must still use
// after that has to live above them (a program started without standard streams hands out low
// numbers).
// Answers 0 or the errno of the failed move.
int lift_above_stdio(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return 0;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return errno;
  fd.reset(moved);
  return 0;
}

// Everything the child needs, prepared before the fork: after it, in a process that has other
// threads, only async-signal-safe calls are allowed.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // null: stay
  int terminal;
  int status;  // close-on-exec pipe: silent on a successful exec, carries errno otherwise
  int max_fd;
  struct sigaction default_action;
  sigset_t empty_mask;
};

void close_all_but(int keep, int max_fd) {
  bool done =
      (keep == 3 || ::close_range(3, keep - 1, 0) == 0) && ::close_range(keep + 1, ~0U, 0) == 0;
  if (done) return;
  for (int fd = 3; fd < max_fd; ++fd)
    if (fd != keep) ::close(fd);
}

[[noreturn]] void fail_child(int status_fd) {
  int err = errno;
  ssize_t ignored = ::write(status_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void run_child(const ChildPlan& p) {
  if (::setsid() < 0) fail_child(p.status);
  if (::ioctl(p.terminal, TIOCSCTTY, 0) < 0) fail_child(p.status);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (::dup2(p.terminal, fd) < 0) fail_child(p.status);
  // Nothing of the core reaches the shell: not another terminal's pty, not a socket, whether or
  // not whoever opened it remembered close-on-exec.
  close_all_but(p.status, p.max_fd);
  // Dispositions set to "ignore" and blocked signals survive exec; the shell and everything it
  // starts should see the defaults, not what the GUI process chose for itself.
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &p.default_action, nullptr);
  ::sigprocmask(SIG_SETMASK, &p.empty_mask, nullptr);
  if (p.cwd && ::chdir(p.cwd) != 0) {
    // A missing home directory is no reason to refuse a shell; it starts where the core is.
  }
  ::execve(p.path, p.argv, p.envp);
  fail_child(p.status);
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<PtyPair> open_pty(uint32_t cols, uint32_t rows) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return pty_failure(errno);
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return pty_failure(errno);
  char name[128];
  if (int err = ::ptsname_r(master.get(), name, sizeof name); err != 0) return pty_failure(err);
  UniqueFd terminal(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal) return pty_failure(errno);
  struct winsize ws = cell_window(cols, rows);
  if (::ioctl(terminal.get(), TIOCSWINSZ, &ws) != 0) return pty_failure(errno);
  return PtyPair{std::move(master), std::move(terminal)};
}

Result<pid_t> spawn_on_terminal(const ShellCommand& cmd, int terminal_fd) {
  std::vector<char*> argv{const_cast<char*>(cmd.argv0.c_str()), nullptr};
  std::vector<char*> envp;
  envp.reserve(cmd.env.size() + 1);
  for (const auto& e : cmd.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return spawn_failure(cmd.path, errno);
  UniqueFd status_read(fds[0]);
  UniqueFd status_write(fds[1]);
  if (int err = lift_above_stdio(status_write); err != 0) return spawn_failure(cmd.path, err);
  UniqueFd terminal_copy;
  int terminal = terminal_fd;
  if (terminal <= STDERR_FILENO) {
    terminal_copy.reset(::fcntl(terminal_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!terminal_copy) return spawn_failure(cmd.path, errno);
    terminal = terminal_copy.get();
  }

  ChildPlan plan{};
  plan.path = cmd.path.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.cwd = cmd.cwd.empty() ? nullptr : cmd.cwd.c_str();
  plan.terminal = terminal;
  plan.status = status_write.get();
  long open_max = ::sysconf(_SC_OPEN_MAX);
  plan.max_fd = open_max > 0 && open_max < 1 << 20 ? static_cast<int>(open_max) : 1 << 16;
  plan.default_action.sa_handler = SIG_DFL;
  sigemptyset(&plan.default_action.sa_mask);
  sigemptyset(&plan.empty_mask);

  // With every signal blocked across the fork, no handler of the core can run in the child
  // before its dispositions are reset.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  int fork_err = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return spawn_failure(cmd.path, fork_err);

  status_write.reset();
  int child_err = 0;
  ssize_t n;
  do {
    n = ::read(status_read.get(), &child_err, sizeof child_err);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return pid;
  if (n == static_cast<ssize_t>(sizeof child_err)) {
    reap(pid);
    return spawn_failure(cmd.path, child_err);
  }
  int read_err = n < 0 ? errno : EPIPE;
  abandon_process(pid);
  return spawn_failure(cmd.path, read_err);
}

void abandon_process(pid_t pid) {
  ::kill(pid, SIGKILL);
  reap(pid);
}

}  // namespace qv

#include "local/local_terminal.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "local/pty_window.hpp"

namespace qv {

PtyWriter::~PtyWriter() {
  if (!fd_) return;
  char bytes[2] = {'\n', 0};
  size_t n = 1;
  // On the controlling side this reads the settings of the terminal side, which the shell owns.
  struct termios t;
  if (::tcgetattr(fd_.get(), &t) == 0 && t.c_cc[VEOF] != _POSIX_VDISABLE) bytes[n++] = t.c_cc[VEOF];
  // Only when the terminal has room: a shell that stopped reading must not hang whoever lets go
  // of the terminal (the close command, or the open that replaced it).
  struct pollfd p {
    fd_.get(), POLLOUT, 0
  };
  if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) {
    ssize_t ignored = ::write(fd_.get(), bytes, n);
    (void)ignored;
  }
}

Status PtyWriter::write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno(errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return ok_status();
}

ShellKiller ShellKiller::for_process(pid_t pid) {
  // Without process descriptors (kernels before 5.3) the plain pid has to do.
  // (glibc's own wrappers lack C linkage in this release, hence the raw system calls.)
  return ShellKiller(pid, UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))));
}

void ShellKiller::hang_up() const {
  if (pidfd_)
    ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGHUP, nullptr, 0);
  else
    ::kill(pid_, SIGHUP);
}

Status LocalTerminal::write(std::string_view data) {
  std::lock_guard lock(m_);
  return writer_.write_all(data);
}

Status LocalTerminal::resize(uint32_t cols, uint32_t rows) {
  std::lock_guard lock(m_);
  return set_window_size(master_.get(), cols, rows);
}

}  // namespace qv

/*
 * Clamps the requested columns and rows into a zeroed winsize, then hands it to the kernel with
 * one ioctl on the pseudo-terminal.
 */
#include "local/pty_window.hpp"

#include <cerrno>
#include <cstring>
#include <string>

namespace qv {
namespace {

unsigned short cell_count(uint32_t n) {
  if (n == 0) return 1;
  // Tested before the cast, which keeps only the low 16 bits: 65536 would otherwise turn into 0.
  if (n > 65535) return 65535;
  return static_cast<unsigned short>(n);
}

}  // namespace

struct winsize cell_window(uint32_t cols, uint32_t rows) {
  struct winsize ws {};
  ws.ws_col = cell_count(cols);
  ws.ws_row = cell_count(rows);
  return ws;
}

Status set_window_size(int master_fd, uint32_t cols, uint32_t rows) {
  struct winsize ws = cell_window(cols, rows);
  if (::ioctl(master_fd, TIOCSWINSZ, &ws) != 0)
    return AppError::msg(std::string("failed to set the terminal size: ") + std::strerror(errno));
  return ok_status();
}

}  // namespace qv

#pragma once
// The pseudo-terminal's window size in character cells. The kernel keeps each count in 16 bits
// and a terminal of 0 cells confuses programs, so counts are brought into 1..65535.
#include <sys/ioctl.h>

#include <cstdint>

#include "lib/app_error.hpp"

namespace qv {

struct winsize cell_window(uint32_t cols, uint32_t rows);

// Sets the size on the controlling side; the error carries the system's text.
Status set_window_size(int master_fd, uint32_t cols, uint32_t rows);

}  // namespace qv

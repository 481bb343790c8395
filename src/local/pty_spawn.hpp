#pragma once
// Opens a pseudo-terminal and starts a program with its terminal side as controlling terminal
// and standard streams.
#include <sys/types.h>

#include <cstdint>

#include "lib/app_error.hpp"
#include "lib/fd.hpp"
#include "local/shell_command.hpp"

namespace qv {

// Both sides of a fresh pseudo-terminal, close-on-exec, with the window size already set.
struct PtyPair {
  UniqueFd master;
  UniqueFd terminal;
};
Result<PtyPair> open_pty(uint32_t cols, uint32_t rows);

// Starts `cmd` on the terminal side. Answers once the program runs, or with the reason exec
// failed (the failed child is reaped). The child holds no other descriptor of this process and
// starts with default signal dispositions and an empty signal mask.
Result<pid_t> spawn_on_terminal(const ShellCommand& cmd, int terminal_fd);

// Ends and reaps a started program that can no longer be handed to a terminal.
void abandon_process(pid_t pid);

}  // namespace qv

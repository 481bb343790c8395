#include "local/local_terms.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "local/local_term_reader.hpp"
#include "local/pty_spawn.hpp"
#include "local/shell_command.hpp"
#include "local/sys_text.hpp"

namespace qv {
namespace {

Result<UniqueFd> another_handle(const UniqueFd& master) {
  UniqueFd fd(::fcntl(master.get(), F_DUPFD_CLOEXEC, 0));
  if (!fd) return AppError::msg("failed to clone the pseudo-terminal: " + sys_text(errno));
  return fd;
}

}  // namespace

Status local_term_open(const std::shared_ptr<LocalTermState>& state, const std::string& term_id,
                       uint32_t cols, uint32_t rows, TermOutput output) {
  QV_TRY(PtyPair pty, open_pty(cols, rows));
  QV_TRY(UniqueFd pty_output, another_handle(pty.master));
  QV_TRY(UniqueFd input, another_handle(pty.master));
  QV_TRY(pid_t shell, spawn_on_terminal(login_shell_command(), pty.terminal.get()));
  // Only the shell and what it starts may hold the terminal side, or the output would never
  // report its end.
  pty.terminal.reset();

  std::shared_ptr<LocalTerminal> term;
  std::shared_ptr<LocalTerminal> replaced;
  uint64_t serial;
  {
    std::lock_guard lock(state->m);
    serial = state->next_serial++;
    term =
        std::make_shared<LocalTerminal>(serial, std::move(pty.master), PtyWriter(std::move(input)),
                                        ShellKiller::for_process(shell), output.pace);
    replaced = std::exchange(state->terminals[term_id], term);
  }
  // The replaced shell gets the end of its input but no hang-up; its reader still announces it.
  // Its view has moved on to this terminal and consumes none of its output any more.
  if (replaced) replaced->release_output();
  replaced.reset();
  term.reset();

  try {
    std::thread(
        local_terminal_reader_loop,
        LocalTermReader{std::move(pty_output), std::move(output), shell, state, term_id, serial})
        .detach();
  } catch (const std::system_error& e) {
    // Without a reader nothing would ever announce or reap this shell: undo the open.
    take_local_terminal(*state, term_id, serial).reset();
    abandon_process(shell);
    return AppError::msg(std::string("failed to start the terminal reader: ") + e.what());
  }
  return ok_status();
}

Result<std::shared_ptr<LocalTerminal>> get_local_terminal(LocalTermState& state,
                                                          const std::string& term_id) {
  std::lock_guard lock(state.m);
  auto it = state.terminals.find(term_id);
  if (it == state.terminals.end()) return AppError::msg("Terminal closed");
  return it->second;
}

Status local_term_write(LocalTermState& state, const std::string& term_id, std::string_view data) {
  QV_TRY(auto term, get_local_terminal(state, term_id));
  return term->write(data);
}

Status local_term_resize(LocalTermState& state, const std::string& term_id, uint32_t cols,
                         uint32_t rows) {
  QV_TRY(auto term, get_local_terminal(state, term_id));
  return term->resize(cols, rows);
}

void local_term_close(LocalTermState& state, const std::string& term_id) {
  std::shared_ptr<LocalTerminal> removed;
  {
    std::lock_guard lock(state.m);
    auto it = state.terminals.find(term_id);
    if (it == state.terminals.end()) return;
    removed = std::move(it->second);
    state.terminals.erase(it);
  }
  removed->release_output();
  removed->hang_up();
}

}  // namespace qv
